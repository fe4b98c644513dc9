// Scrolling EEG traces on one canvas. Samples arrive in bursts (the device's blocks, the poll of
// the live feed); the view plays them out at the sampling rate a little behind the newest sample,
// so that every frame moves on smoothly. Each channel is decimated to the minimum and maximum of
// the samples under each pixel column (columns anchored to absolute sample positions, so the
// picture does not shimmer while it scrolls); at fewer samples than columns it draws the samples
// as a line. Values are microvolts; `uvPerDiv` microvolts take one grid division (20 CSS px).
'use strict';

class SampleRing {
  constructor(minCapacity) {
    let capacity = 1024;
    while (capacity < minCapacity) capacity *= 2;
    this.data = new Float32Array(capacity);
    this.mask = capacity - 1;
  }
}

class TraceView {
  constructor(canvas) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', {alpha: false});
    this.names = [];
    this.rings = [];
    this.rate = 0;
    this.total = 0;            // samples received per channel
    this.cursor = 0;           // sample position shown at the right edge (fractional)
    this.windowSeconds = 10;
    this.uvPerDiv = 50;
    this.hidden = new Set();
    this.quality = [];
    this.chunks = [];          // recent burst sizes, for the play-out delay
    this.marks = [];           // sample positions with the program's clock around their entry
    this.lastFrame = 0;
    this.stats = TraceView.emptyStats();
    this.colors = ['#7dd3fc', '#a7f3d0', '#fde68a', '#fca5a5', '#c4b5fd', '#f9a8d4', '#fdba74',
      '#93c5fd'];
  }

  static emptyStats() {
    // latencies: [from this reply, from the reply before] in ms, per reply, for its middle
    // sample; newestLatencies the same for its last sample.
    return {frames: 0, newDataFrames: 0, drawMs: [], intervals: [], latencies: [],
      newestLatencies: [], start: performance.now()};
  }

  resetStats() { this.stats = TraceView.emptyStats(); }

  setChannels(names, rate) {
    const same = rate === this.rate && names.length === this.names.length &&
      names.every((n, i) => n === this.names[i]);
    if (same) return false;
    this.names = names.slice();
    this.rate = rate;
    this.rings = names.map(() => new SampleRing(Math.ceil(rate * 22)));
    this.total = 0;
    this.cursor = 0;
    this.chunks = [];
    this.marks = [];
    return true;
  }

  // data: one array of microvolt values per channel, all of equal length.
  // serverMs / previousServerMs: the program's clock when this reply and the one before it were
  // made; the samples entered the engine between the two.
  push(data, serverMs, previousServerMs) {
    if (!this.rings.length || !data.length) return;
    const n = data[0].length;
    if (!n) return;
    for (let ch = 0; ch < this.rings.length && ch < data.length; ch++) {
      const ring = this.rings[ch];
      const values = data[ch];
      let pos = this.total;
      for (let i = 0; i < n; i++, pos++) ring.data[pos & ring.mask] = values[i];
    }
    if (this.total === 0) this.cursor = Math.max(0, n - this.playoutDelay());
    this.total += n;
    this.chunks.push(n);
    if (this.chunks.length > 40) this.chunks.shift();
    if (serverMs) {
      // The samples of one reply entered the engine together, in the device's blocks, between
      // the two replies; their middle one stands for the reply's median latency, the last one for
      // its longest.
      const entered = {serverMs, previousServerMs: previousServerMs || serverMs};
      this.marks.push({total: this.total - n / 2, middle: true, ...entered});
      this.marks.push({total: this.total, middle: false, ...entered});
      if (this.marks.length > 400) this.marks.splice(0, 2);
    }
  }

  // Samples kept back on average. Between two bursts of B samples the distance from the cursor
  // to the newest sample swings by B around this mean, so a little over B/2 (of the median recent
  // burst) keeps the play-out from running dry while holding samples back no longer than needed;
  // a late burst lets the traces pause briefly.
  playoutDelay() {
    if (!this.chunks.length) return this.rate * 0.05;
    const sorted = this.chunks.slice().sort((a, b) => a - b);
    return Math.max(sorted[sorted.length >> 1] * 0.6, this.rate * 0.01);
  }

  advance(now) {
    const dt = this.lastFrame ? Math.min(now - this.lastFrame, 250) : 0;
    this.lastFrame = now;
    if (!this.rate || !this.total) return;
    this.cursor += this.rate * dt / 1000;
    const target = this.total - this.playoutDelay();
    const error = target - this.cursor;
    if (Math.abs(error) > this.rate * 0.25) this.cursor = target;
    else this.cursor += error * 0.08;
    if (this.cursor > this.total) this.cursor = this.total;
    if (this.cursor < 0) this.cursor = 0;
  }

  // Called once per display frame with the requestAnimationFrame time.
  frame(now) {
    const before = Math.floor(this.cursor);
    if (this.stats.frames) this.stats.intervals.push(now - this.stats.last);
    this.stats.last = now;
    this.advance(now);
    const t0 = performance.now();
    this.draw();
    this.stats.drawMs.push(performance.now() - t0);
    this.stats.frames++;
    if (Math.floor(this.cursor) !== before) this.stats.newDataFrames++;
    const shownAt = performance.timeOrigin + now;
    while (this.marks.length && this.marks[0].total <= this.cursor) {
      const mark = this.marks.shift();
      const list = mark.middle ? this.stats.latencies : this.stats.newestLatencies;
      list.push([shownAt - mark.serverMs, shownAt - mark.previousServerMs]);
    }
    for (const key of ['drawMs', 'intervals', 'latencies', 'newestLatencies'])
      if (this.stats[key].length > 20000) this.stats[key].splice(0, 10000);
  }

  fitCanvas() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.canvas.clientWidth * dpr));
    const h = Math.max(1, Math.round(this.canvas.clientHeight * dpr));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
    return dpr;
  }

  draw() {
    const dpr = this.fitCanvas();
    const ctx = this.ctx;
    const W = this.canvas.width;
    const H = this.canvas.height;
    ctx.fillStyle = '#0f1720';
    ctx.fillRect(0, 0, W, H);
    const visible = [];
    this.names.forEach((name, i) => { if (!this.hidden.has(i)) visible.push(i); });
    if (!visible.length || !this.rate) return;

    const labelW = Math.round(64 * dpr);
    const plotW = W - labelW;
    const laneH = H / visible.length;
    const divPx = 20 * dpr;
    const spc = this.windowSeconds * this.rate / plotW;   // samples per column
    const scale = divPx / this.uvPerDiv;

    // Grid: one line per second, scrolling with the data; lane borders.
    ctx.strokeStyle = '#1f2d3a';
    ctx.lineWidth = 1;
    ctx.beginPath();
    const firstSecond = Math.ceil((this.cursor - this.windowSeconds * this.rate) / this.rate);
    for (let s = firstSecond; s * this.rate <= this.cursor; s++) {
      const x = Math.round(labelW + plotW - (this.cursor - s * this.rate) / spc) + 0.5;
      ctx.moveTo(x, 0);
      ctx.lineTo(x, H);
    }
    for (let v = 1; v < visible.length; v++) {
      const y = Math.round(v * laneH) + 0.5;
      ctx.moveTo(labelW, y);
      ctx.lineTo(W, y);
    }
    ctx.stroke();

    ctx.lineWidth = Math.max(1, dpr);
    visible.forEach((ch, lane) => {
      const top = lane * laneH;
      const mid = top + laneH / 2;
      const lo = top - divPx;
      const hi = top + laneH + divPx;
      ctx.strokeStyle = this.colors[ch % this.colors.length];
      ctx.beginPath();
      if (spc < 1.5) this.drawLine(ctx, this.rings[ch], labelW, plotW, spc, mid, scale, lo, hi);
      else this.drawMinMax(ctx, this.rings[ch], labelW, plotW, spc, mid, scale, lo, hi);
      ctx.stroke();
    });

    // Channel names with their signal quality.
    ctx.fillStyle = '#0b1118';
    ctx.fillRect(0, 0, labelW, H);
    ctx.font = `${Math.round(12 * dpr)}px system-ui, sans-serif`;
    ctx.textBaseline = 'middle';
    visible.forEach((ch, lane) => {
      const mid = lane * laneH + laneH / 2;
      ctx.fillStyle = TraceView.qualityColor(this.quality[ch]);
      ctx.beginPath();
      ctx.arc(10 * dpr, mid, 4 * dpr, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = '#e2e8f0';
      ctx.fillText(this.names[ch], 18 * dpr, mid);
    });
  }

  drawMinMax(ctx, ring, left, plotW, spc, mid, scale, lo, hi) {
    const data = ring.data;
    const mask = ring.mask;
    const oldestKept = this.total - mask;               // older samples are overwritten
    const newestCol = Math.floor(this.cursor / spc);
    let prevY = NaN;
    for (let c = 0; c < plotW; c++) {
      const k = newestCol - (plotW - 1 - c);
      let from = Math.floor(k * spc);
      const to = Math.min(Math.floor((k + 1) * spc), this.total);
      if (from < oldestKept || from < 0) continue;
      if (to <= from) continue;
      if (from > 0) from--;                             // joins this column to the one before
      let min = data[from & mask];
      let max = min;
      for (let i = from + 1; i < to; i++) {
        const v = data[i & mask];
        if (v < min) min = v; else if (v > max) max = v;
      }
      const x = left + c + 0.5;
      let yTop = mid - max * scale;
      let yBottom = mid - min * scale;
      if (yTop < lo) yTop = lo; else if (yTop > hi) yTop = hi;
      if (yBottom < lo) yBottom = lo; else if (yBottom > hi) yBottom = hi;
      if (yBottom - yTop < 1) yBottom = yTop + 1;
      if (prevY !== prevY) ctx.moveTo(x, yTop);
      if (Math.abs(prevY - yTop) < Math.abs(prevY - yBottom)) {
        ctx.lineTo(x, yTop);
        ctx.lineTo(x, yBottom);
        prevY = yBottom;
      } else {
        ctx.lineTo(x, yBottom);
        ctx.lineTo(x, yTop);
        prevY = yTop;
      }
    }
  }

  drawLine(ctx, ring, left, plotW, spc, mid, scale, lo, hi) {
    const data = ring.data;
    const mask = ring.mask;
    const count = Math.ceil(plotW * spc) + 2;
    const last = Math.min(Math.floor(this.cursor), this.total - 1);
    const first = Math.max(0, last - count, this.total - mask);
    let started = false;
    for (let i = first; i <= last; i++) {
      const x = left + plotW - (this.cursor - i) / spc;
      let y = mid - data[i & mask] * scale;
      if (y < lo) y = lo; else if (y > hi) y = hi;
      if (started) ctx.lineTo(x, y);
      else { ctx.moveTo(x, y); started = true; }
    }
  }

  // Signal quality in percent: below 20 bad, below 90 average, else good.
  static qualityColor(q) {
    if (q === undefined || q === null || q < 0) return '#64748b';
    if (q < 20) return '#ef4444';
    if (q < 90) return '#f59e0b';
    return '#22c55e';
  }
}

window.TraceView = TraceView;
