#!/usr/bin/python3
"""Writes the reference fixtures of the recognition tests (run from any folder; needs numpy,
scipy and scikit-learn).

linalg.json   LU with partial pivoting (scipy.linalg.lu), inverses, covariances, eigenvectors
              (numpy.linalg), z-scores, PCA subspaces (sklearn.decomposition.PCA), Fisher
              directions by the recogniser's formula (inv(Sw) Sb, Sw the plain sum of the
              unbiased class covariances, Sb weighted by class size around the unweighted mean
              of the class means) and k-nearest-neighbour votes
              (sklearn.neighbors.KNeighborsClassifier, brute force, no tied distances).
fastica.json  three independent non-Gaussian sources mixed by a known matrix, with the Amari
              index that sklearn's FastICA (deflation, cube) reaches on them.
fft.json      amplitude spectra 2|X|/m of numpy's FFT, zero-padded to a power of two.

Every input is rounded to float32 before the reference is computed, so the tests feed exactly
the values the reference saw.
"""
import json
import os

import numpy as np
import scipy.linalg
from sklearn.decomposition import PCA, FastICA
from sklearn.neighbors import KNeighborsClassifier

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(20261214)


def f32(a):
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def tolist(a):
    return np.round(np.asarray(a, dtype=np.float64), 8).tolist()


def write(name, data):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(data, f, separators=(",", ":"))
        f.write("\n")


def amari(p):
    p = np.abs(p)
    n = p.shape[0]
    rows = (p / p.max(axis=1, keepdims=True)).sum(axis=1) - 1
    cols = (p / p.max(axis=0, keepdims=True)).sum(axis=0) - 1
    return float((rows.sum() + cols.sum()) / (2 * n * (n - 1)))


def lu_cases():
    out = []
    for n in (2, 3, 4, 6, 8):
        a = f32(rng.normal(size=(n, n)) * 3)
        p, l, u = scipy.linalg.lu(a)
        # scipy gives A = P L U; row r of P^T A is input row perm[r].
        perm = [int(np.argmax(p[:, r])) for r in range(n)]
        out.append({"a": tolist(a), "perm": perm, "l": tolist(l), "u": tolist(u),
                    "sign": int(round(np.linalg.det(p)))})
    return out


def inverse_cases():
    out = []
    for n in (2, 3, 5, 8):
        a = f32(rng.normal(size=(n, n)) + np.eye(n) * n)
        out.append({"a": tolist(a), "inverse": tolist(np.linalg.inv(a))})
    return out


def covariance_cases():
    out = []
    for rows, cols in ((2, 2), (20, 5), (50, 8)):
        x = f32(rng.normal(size=(rows, cols)) * rng.uniform(0.5, 5, size=cols) + 10)
        out.append({"x": tolist(x), "unbiased": tolist(np.cov(x, rowvar=False, bias=False)),
                    "biased": tolist(np.cov(x, rowvar=False, bias=True))})
    return out


def eigen_cases():
    out = []
    b = rng.normal(size=(5, 5))
    symmetric = f32(b @ b.T + np.diag([9, 5, 3, 1, 0.2]))
    # A non-symmetric matrix with known, well separated real eigenvalues of both signs.
    v = rng.normal(size=(4, 4)) + np.eye(4) * 3
    general = f32(v @ np.diag([6.0, -4.0, 2.0, 0.5]) @ np.linalg.inv(v))
    for a in (symmetric, general):
        values, vectors = np.linalg.eig(a)
        order = np.argsort(-np.abs(values.real))
        vectors = vectors.real[:, order]
        vectors /= np.linalg.norm(vectors, axis=0)
        out.append({"a": tolist(a), "values": tolist(np.abs(values.real)[order]),
                    "vectors": tolist(vectors.T)})
    return out


def zscore_case():
    x = f32(rng.normal(size=(30, 6)) * rng.uniform(1, 4, size=6) + rng.uniform(-5, 5, size=6))
    means = x.mean(axis=0)
    stds = x.std(axis=0, ddof=1)
    return {"x": tolist(x), "means": tolist(means), "stds": tolist(stds),
            "z": tolist((x - means) / stds)}


def pca_cases():
    out = []
    for rows, cols, keep in ((80, 10, 4), (40, 24, 4)):
        scales = np.geomspace(8, 0.5, cols)
        x = f32(rng.normal(size=(rows, cols)) * scales @ np.linalg.qr(
            rng.normal(size=(cols, cols)))[0])
        pca = PCA(n_components=keep, svd_solver="full").fit(x)
        out.append({"x": tolist(x), "keep": keep, "components": tolist(pca.components_),
                    "variances": tolist(pca.explained_variance_ * (rows - 1) / rows)})
    return out


def fld_case(classes, per_class, dims):
    centres = rng.normal(size=(classes, dims)) * 2
    x = np.vstack([centres[k] + rng.normal(size=(per_class, dims)) * rng.uniform(0.5, 1.5, dims)
                   for k in range(classes)])
    x = f32(x)
    labels = np.repeat(np.arange(1, classes + 1), per_class)
    means = [x[labels == k].mean(axis=0) for k in range(1, classes + 1)]
    sw = sum(np.cov(x[labels == k], rowvar=False) for k in range(1, classes + 1))
    m = np.mean(means, axis=0)
    sb = sum(per_class * np.outer(mk - m, mk - m) for mk in means)
    values, vectors = np.linalg.eig(np.linalg.inv(sw) @ sb)
    order = np.argsort(-np.abs(values.real))[:classes - 1]
    vectors = vectors.real[:, order]
    vectors /= np.linalg.norm(vectors, axis=0)
    return {"x": tolist(x), "labels": labels.tolist(), "directions": tolist(vectors.T),
            "values": tolist(np.abs(values.real)[order])}


def knn_cases():
    out = []
    for classes, k in ((2, 5), (3, 10), (4, 1)):
        centres = rng.normal(size=(classes, 3)) * 1.5
        labels = np.repeat(np.arange(classes) * 2 + 1, 12)
        x = f32(centres[(labels - 1) // 2] + rng.normal(size=(len(labels), 3)))
        queries = f32(rng.normal(size=(20, 3)) * 2)
        model = KNeighborsClassifier(n_neighbors=k, algorithm="brute").fit(x, labels)
        # No tied distances at the k-th place, so the vote is defined.
        d = np.sort(np.linalg.norm(queries[:, None, :] - x[None, :, :], axis=2), axis=1)
        assert np.all(d[:, k] - d[:, k - 1] > 1e-4)
        out.append({"x": tolist(x), "labels": labels.tolist(), "k": k,
                    "queries": tolist(queries), "predicted": model.predict(queries).tolist()})
    return out


def fastica_case():
    n = 1000
    t = np.arange(n)
    sources = np.vstack([np.sign(np.sin(t * 0.05)) + 0.1 * rng.normal(size=n),
                         rng.uniform(-1, 1, size=n) * 2,
                         rng.laplace(size=n)])
    mixing = np.array([[1.0, 0.6, 0.3], [0.4, 1.0, 0.5], [0.2, 0.5, 1.0]])
    mixed = f32(mixing @ sources)
    ica = FastICA(n_components=3, algorithm="deflation", fun="cube", whiten="unit-variance",
                  random_state=0, max_iter=1000, tol=1e-4).fit(mixed.T)
    return {"mixing": tolist(mixing), "mixed": tolist(mixed),
            "sklearnAmari": amari(ica.components_ @ mixing)}


def fft_cases():
    out = []
    for name, fs, x in (
        ("noise 250 at 125 Hz", 125, rng.normal(size=250) * 10 + 3),
        ("sine 10 Hz at 128 Hz", 128, np.sin(2 * np.pi * 10 * np.arange(128) / 128)),
        ("two sines 100 at 100 Hz", 100,
         np.sin(2 * np.pi * 7 * np.arange(100) / 100) + 0.5 * np.cos(
             2 * np.pi * 21 * np.arange(100) / 100)),
    ):
        x = f32(x)
        m = len(x)
        length = 1 << int(np.ceil(np.log2(m)))
        spectrum = np.fft.rfft(x - x.mean(), n=length)
        out.append({"name": name, "fs": fs, "x": tolist(x),
                    "frequencies": tolist(np.arange(length // 2 + 1) * fs / length),
                    "amplitudes": tolist(2 * np.abs(spectrum) / m)})
    return out


write("linalg.json", {
    "lu": lu_cases(), "inverse": inverse_cases(), "covariance": covariance_cases(),
    "eigen": eigen_cases(), "zscore": zscore_case(), "pca": pca_cases(),
    "fld": [fld_case(2, 20, 4), fld_case(3, 25, 6), fld_case(4, 30, 8)],
    "knn": knn_cases(),
})
write("fastica.json", fastica_case())
write("fft.json", fft_cases())
