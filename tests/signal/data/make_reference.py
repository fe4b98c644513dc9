#!/usr/bin/python3
"""Writes the reference fixtures of the signal tests (run from any folder; needs numpy, scipy).

butterworth.json  frequency responses of scipy.signal.butter designs (sosfreqz), the impulse
                  length after which each has decayed below 1e-9, and one filter chain run
                  through scipy.signal.sosfilt (double precision) on a fixed random signal.
notch.json        responses of the two-pole notch (R = 1 - 3 bw / fs, unit gain far away),
                  evaluated with scipy.signal.freqz.
fir.json          windowed-sinc taps from scipy.signal.firwin (Blackman, unscaled).
spectrum.json     amplitude spectra and band shares of known signals computed with numpy's FFT.

The inputs are rounded to float32 before the reference is computed, so the tests feed exactly
the values the reference saw.
"""
import json
import os

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


def grid(fs, points):
    f = set(np.round(np.linspace(0, fs / 2, 21), 6).tolist())
    for p in points:
        if 0 <= p <= fs / 2:
            f.add(round(float(p), 6))
    return sorted(f)


def decay_length(sos):
    poles = np.concatenate([np.roots(s[3:]) for s in sos])
    rmax = float(np.max(np.abs(poles)))
    n = int(np.ceil(np.log(1e-9) / np.log(rmax))) + 64
    return max(n, 256)


def butterworth():
    cases = [
        ("lowpass", 2, 250, 30), ("lowpass", 4, 250, 30), ("lowpass", 8, 500, 40),
        ("lowpass", 12, 1000, 100), ("lowpass", 20, 250, 30), ("lowpass", 20, 250, 10),
        ("lowpass", 20, 1000, 300), ("lowpass", 4, 250, 100),
        ("highpass", 2, 250, 1), ("highpass", 4, 250, 1), ("highpass", 4, 250, 0.5),
        ("highpass", 8, 500, 5), ("highpass", 20, 250, 30), ("highpass", 20, 1000, 50),
        ("highpass", 4, 250, 62.5), ("highpass", 6, 250, 100), ("highpass", 10, 250, 5),
        ("highpass", 4, 1000, 0.1), ("highpass", 8, 1000, 0.5), ("lowpass", 8, 1000, 2),
    ]
    out = []
    for btype, order, fs, fc in cases:
        sos = signal.butter(order, fc, btype=btype, fs=fs, output="sos")
        freqs = grid(fs, [fc / 2, fc * 0.9, fc, fc * 1.1, fc * 2, 50, 0.5])
        _, h = signal.sosfreqz(sos, worN=freqs, fs=fs)
        out.append({
            "type": btype, "order": order, "fs": fs, "cutoff": fc,
            "impulseLength": decay_length(sos),
            "frequencies": freqs, "re": h.real.tolist(), "im": h.imag.tolist(),
        })

    # One engine chain: high-pass 4 at 1 Hz, low-pass 4 at 30 Hz, notches at 50 and 60 Hz.
    fs = 250.0
    rng = np.random.default_rng(20240305)
    n = 1500
    t = np.arange(n) / fs
    x = (40 * np.sin(2 * np.pi * 10 * t) + 25 * np.sin(2 * np.pi * 50 * t)
         + 10 * rng.standard_normal(n) + 300).astype(np.float32)
    sos = np.vstack([
        signal.butter(4, 1, btype="highpass", fs=fs, output="sos"),
        signal.butter(4, 30, btype="lowpass", fs=fs, output="sos"),
        notch_sos(fs, 50, 1), notch_sos(fs, 60, 1),
    ])
    y = signal.sosfilt(sos, x.astype(np.float64))
    chain = {"fs": fs, "highpass": 1, "lowpass": 30, "notch1": 50, "notch2": 60,
             "bandwidth": 1, "input": x.tolist(), "output": y.tolist()}
    write("butterworth.json", {"responses": out, "chain": chain})


def notch_coefficients(fs, centre, bw):
    r = 1 - 3 * abs(bw) / fs
    w = 2 * np.pi * centre / fs
    k = (1 - 2 * r * np.cos(w) + r * r) / (2 - 2 * np.cos(w))
    return np.array([k, -2 * k * np.cos(w), k]), np.array([1, -2 * r * np.cos(w), r * r])


def notch_sos(fs, centre, bw):
    b, a = notch_coefficients(fs, centre, bw)
    return np.concatenate([b, a])[None, :]


def notch():
    out = []
    for fs, centre, bw in [(250, 50, 1), (500, 60, 1), (250, 50, 3), (1000, 50, 1),
                           (250, 125, 1), (256, 16, 2)]:
        b, a = notch_coefficients(fs, centre, bw)
        freqs = grid(fs, [centre - bw, centre - bw / 2, centre, centre + bw / 2, centre + bw])
        _, h = signal.freqz(b, a, worN=freqs, fs=fs)
        p = np.abs(np.roots(a)).max()
        out.append({"fs": fs, "centre": centre, "bandwidth": bw,
                    "impulseLength": int(np.ceil(np.log(1e-9) / np.log(p))) + 64,
                    "frequencies": freqs, "re": h.real.tolist(), "im": h.imag.tolist()})
    write("notch.json", {"responses": out})


def fir():
    out = []
    for ftype, order, fs, f1, f2 in [("lowpass", 30, 250, 30, 30), ("highpass", 30, 250, 5, 5),
                                     ("bandpass", 40, 250, 8, 14), ("bandstop", 40, 250, 45, 55),
                                     ("lowpass", 31, 250, 30, 30), ("bandpass", 41, 500, 20, 40)]:
        taps = order + 1
        if ftype == "lowpass":
            h = signal.firwin(taps, f1, window="blackman", scale=False, fs=fs)
        elif ftype == "highpass":
            h = signal.firwin(taps, f2, window="blackman", pass_zero=False, scale=False, fs=fs)
        elif ftype == "bandpass":
            h = signal.firwin(taps, [f1, f2], window="blackman", pass_zero=False, scale=False,
                              fs=fs)
        else:
            h = signal.firwin(taps, [f1, f2], window="blackman", scale=False, fs=fs)
        out.append({"type": ftype, "order": order, "fs": fs, "f1": f1, "f2": f2,
                    "weights": h.tolist()})
    write("fir.json", {"filters": out})


BANDS = [("alpha", 8, 14), ("beta", 14, 35), ("gamma", 35, 50), ("delta", 0.5, 4),
         ("theta", 4, 8)]


def spectrum_of(x, fs, percent):
    """Amplitude spectrum: mean removed, both ends tapered by half a Hann window of t samples,
    gain L / (L - t + sum(w)), zero-padded to a power of two, 2 |X_k| / L."""
    L = len(x)
    v = x.astype(np.float64) - x.astype(np.float64).mean()
    t = int(L * 2 * min(0.5, max(0.0, percent / 100)))
    if t > 0:
        w = 0.5 * (1 - np.cos(2 * np.pi * np.arange(t) / t))
        h = t // 2
        v[:h] *= w[:h]
        v[L - t + h:] *= w[h:]
        v *= L / (L - t + w.sum())
    n = 1 << int(np.ceil(np.log2(L)))
    return 2 * np.abs(np.fft.rfft(v, n)) / L, n


def spectrum():
    rng = np.random.default_rng(7)
    cases = []
    for fs, window, step, percent, parts in [
        (250, 1.0, 0.1, 10, [(10, 10.0), (20, 3.0), (6, 5.0)]),
        (256, 1.0, 0.1, 0, [(16, 10.0)]),
        (500, 2.0, 0.5, 25, [(11, 20.0), (40, 4.0), (2, 8.0)]),
        (128, 1.5, 0.25, 50, [(9.5, 12.0), (30, 2.0)]),
    ]:
        L = int(round(fs * window))
        t = np.arange(L) / fs
        x = sum(a * np.sin(2 * np.pi * f * t + 0.3 * f) for f, a in parts)
        x = x + 0.5 * rng.standard_normal(L) + 17.0
        x = x.astype(np.float32)
        s, n = spectrum_of(x, fs, percent)
        freqs = (np.arange(n // 2 + 1) * np.float32(np.float32(fs) / np.float32(n))).astype(
            np.float32)
        rhythms = {}
        total = s.sum()
        for name, lo, hi in BANDS:
            first = np.flatnonzero(freqs >= lo)
            end = np.flatnonzero(freqs >= hi)
            first = int(first[0]) if len(first) else 0
            end = int(end[0]) if len(end) else 0
            if first < len(s) and end < len(s):
                rhythms[name] = float(s[first:end].sum() * 100 / total)
        rhythms["sum"] = float(total)
        cases.append({"fs": fs, "window": window, "step": step, "percent": percent,
                      "fftLength": n, "signal": x.tolist(), "spectrum": s.tolist(),
                      "rhythms": rhythms})
    write("spectrum.json", {"cases": cases})


if __name__ == "__main__":
    butterworth()
    notch()
    fir()
    spectrum()
