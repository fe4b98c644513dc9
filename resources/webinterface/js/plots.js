// The slower panels of the live view, drawn on canvas: the spectrum of one channel with the
// rhythm bands behind it, the five rhythm shares as bars, and short histories of index values.
'use strict';

const Rhythms = [
  {key: 'delta', symbol: 'δ', color: '#665577', from: 0.5, to: 4},
  {key: 'theta', symbol: 'θ', color: '#2288dd', from: 4, to: 8},
  {key: 'alpha', symbol: 'α', color: '#77cc22', from: 8, to: 14},
  {key: 'beta', symbol: 'β', color: '#cc2211', from: 14, to: 35},
  {key: 'gamma', symbol: 'γ', color: '#eebb00', from: 35, to: 50},
];

const Plots = {
  // The texts each plot last drew, for tests: {spectrum: [...], rhythms: [...], history: [...]}.
  drawn: {spectrum: [], rhythms: [], history: []},

  text(ctx, plot, text, x, y) {
    ctx.fillText(text, x, y);
    Plots.drawn[plot].push(text);
  },

  fit(canvas) {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    return {ctx, w: w / dpr, h: h / dpr};
  },

  // values: amplitudes (µV) one per bin, `step` Hz apart; shows 0..maxHz. The frequency axis
  // carries its unit after the last number, the amplitude axis above its top number.
  spectrum(canvas, values, step, maxHz) {
    const {ctx, w, h} = Plots.fit(canvas);
    ctx.clearRect(0, 0, w, h);
    Plots.drawn.spectrum = [];
    const left = 34, bottom = 18, top = 16, right = 6;
    const pw = w - left - right, ph = h - top - bottom;
    for (const r of Rhythms) {
      const x0 = left + pw * Math.min(r.from, maxHz) / maxHz;
      const x1 = left + pw * Math.min(r.to, maxHz) / maxHz;
      ctx.fillStyle = r.color + '22';
      ctx.fillRect(x0, top, x1 - x0, ph);
    }
    ctx.fillStyle = '#475569';
    ctx.font = '10px system-ui, sans-serif';
    ctx.textAlign = 'center';
    const lastTick = Math.floor(maxHz / 10) * 10;
    for (let f = 0; f < lastTick; f += 10) Plots.text(ctx, 'spectrum', String(f), left + pw * f / maxHz, h - 5);
    ctx.textAlign = 'right';
    Plots.text(ctx, 'spectrum', `${lastTick} ${App.t('Hz')}`,
      Math.min(w, left + pw * lastTick / maxHz + 6), h - 5);
    ctx.textAlign = 'left';
    Plots.text(ctx, 'spectrum', App.t('µV'), 2, 9);
    if (!values || !values.length || !step) return;
    const bins = Math.min(values.length, Math.floor(maxHz / step) + 1);
    let peak = 0;
    for (let i = 1; i < bins; i++) peak = Math.max(peak, values[i]);
    peak = peak > 0 ? peak * 1.1 : 1;
    ctx.textAlign = 'right';
    Plots.text(ctx, 'spectrum', peak.toFixed(peak < 10 ? 1 : 0), left - 3, top + 8);
    Plots.text(ctx, 'spectrum', '0', left - 3, top + ph);
    ctx.strokeStyle = '#0f172a';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    for (let i = 0; i < bins; i++) {
      const x = left + pw * (i * step) / maxHz;
      const y = top + ph - ph * values[i] / peak;
      if (i) ctx.lineTo(x, y); else ctx.moveTo(x, y);
    }
    ctx.stroke();
  },

  // sample: {alpha, beta, gamma, delta, theta} in percent.
  rhythms(canvas, sample) {
    const {ctx, w, h} = Plots.fit(canvas);
    ctx.clearRect(0, 0, w, h);
    Plots.drawn.rhythms = [];
    const rowH = h / Rhythms.length;
    ctx.font = '12px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    Rhythms.forEach((r, i) => {
      const y = i * rowH;
      const share = sample ? Number(sample[r.key]) || 0 : 0;
      ctx.fillStyle = '#334155';
      ctx.textAlign = 'left';
      Plots.text(ctx, 'rhythms', `${r.symbol} ${App.t(r.key)}`, 0, y + rowH / 2);
      ctx.fillStyle = '#e2e8f0';
      ctx.fillRect(70, y + 4, w - 120, rowH - 8);
      ctx.fillStyle = r.color;
      ctx.fillRect(70, y + 4, (w - 120) * Math.min(100, Math.max(0, share)) / 100, rowH - 8);
      ctx.fillStyle = '#0f172a';
      ctx.textAlign = 'right';
      Plots.text(ctx, 'rhythms', `${share.toFixed(1)} %`, w, y + rowH / 2);
    });
  },

  // series: [{name, color, values: [{t, v}]}]; shows the last `spanMs` on a 0..100 scale
  // (values outside it widen the scale), with the seconds before now under the time axis and
  // the unit above the value axis.
  history(canvas, series, spanMs, now) {
    const {ctx, w, h} = Plots.fit(canvas);
    ctx.clearRect(0, 0, w, h);
    Plots.drawn.history = [];
    const left = 28, top = 16, bottom = 16, right = 12;
    const pw = w - left - right, ph = h - top - bottom;
    let lo = 0, hi = 100;
    for (const s of series)
      for (const p of s.values) { lo = Math.min(lo, p.v); hi = Math.max(hi, p.v); }
    ctx.strokeStyle = '#e2e8f0';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const v of [0, 50, 100]) {
      const y = top + ph - ph * (v - lo) / (hi - lo);
      ctx.moveTo(left, y);
      ctx.lineTo(w - right, y);
    }
    ctx.stroke();
    ctx.fillStyle = '#64748b';
    ctx.font = '10px system-ui, sans-serif';
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (const v of [0, 50, 100]) Plots.text(ctx, 'history', String(v), left - 3, top + ph - ph * (v - lo) / (hi - lo));
    ctx.textAlign = 'left';
    Plots.text(ctx, 'history', '%', 2, 7);
    ctx.textAlign = 'center';
    const seconds = spanMs / 1000;
    const stepS = seconds / 4;
    for (let back = seconds; back >= 0; back -= stepS) {
      const text = back ? `−${back}` : `0 ${App.t('s')}`;
      ctx.textAlign = back === seconds ? 'left' : back ? 'center' : 'right';
      Plots.text(ctx, 'history', text, left + pw - pw * back / seconds + (back ? 0 : right), h - 7);
    }
    ctx.textBaseline = 'alphabetic';
    for (const s of series) {
      ctx.strokeStyle = s.color;
      ctx.lineWidth = 2;
      ctx.beginPath();
      let started = false;
      for (const p of s.values) {
        if (p.v < 0) { started = false; continue; }
        const x = left + pw - pw * (now - p.t) / spanMs;
        if (x < left) continue;
        const y = top + ph - ph * (p.v - lo) / (hi - lo);
        if (started) ctx.lineTo(x, y); else { ctx.moveTo(x, y); started = true; }
      }
      ctx.stroke();
    }
  },
};

window.Rhythms = Rhythms;
window.Plots = Plots;
