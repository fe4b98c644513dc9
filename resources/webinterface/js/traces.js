// Scrolling EEG traces on one canvas. Samples arrive in bursts (the device's blocks, the poll of
// the live feed); the view plays them out at the sampling rate a little behind the newest sample,
// so that every frame moves on smoothly. Each channel is decimated to the minimum and maximum of
// the samples under each pixel column (columns anchored to absolute sample positions, so the
// picture does not shimmer while it scrolls); at fewer samples than columns it draws the samples
// as a line. Values are microvolts; `uvPerDiv` microvolts take one grid division. A division is
// 20 CSS px, or half a lane where lanes are lower than 40 px (many channels), so that every lane
// keeps a division above and below its middle line.
// Drawn around the traces: the division lines of every lane, a line per second with time labels
// (seconds since the view's first sample) in a strip along the bottom, and a scale bar one
// division high with its microvolts. With `autoScale` the view picks the scale from the signal
// (TraceView.scales): up at once when the signal outgrows its lanes, down after it has stayed
// small for a while. `drawn` tells what the last frame showed (labels, scale, division height).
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
    this.unitText = 'µV';      // the scale bar's unit, in the page's language
    this.autoScale = true;
    this.smallerSince = 0;     // when the auto scale first found a smaller scale enough
    this.lastAutoCheck = 0;
    this.drawn = {timeLabels: [], scaleText: '', divPx: 0, laneH: 0, divisionLines: 0};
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

  // The scales the view offers, in µV per division.
  static get scales() { return [5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000]; }

  // Division height and lane height in device pixels for the canvas as it is now.
  geometry(visibleCount) {
    const dpr = window.devicePixelRatio || 1;
    const axisH = Math.round(26 * dpr);   // time labels and the scale bar
    const H = Math.max(1, Math.round(this.canvas.clientHeight * dpr)) - axisH;
    const laneH = H / Math.max(1, visibleCount);
    const divPx = Math.max(4 * dpr, Math.min(20 * dpr, laneH / 2));
    return {dpr, axisH, laneH, divPx};
  }

  // The smallest scale at which the signal of the shown window fits its lanes: per channel the
  // largest excursion from its mean (one stray sample in a hundred left out), across channels
  // the third quartile, so that one loose electrode does not shrink every other trace.
  fittingScale(visible) {
    if (!this.rate || !this.total || !visible.length) return 0;
    const count = Math.min(this.total, Math.floor(this.windowSeconds * this.rate),
      this.rings[0].mask);
    if (count < this.rate * 0.5) return 0;
    const last = Math.floor(this.cursor);
    const first = Math.max(0, last - count);
    // Some 500 samples a channel tell the spread well enough and keep this off the frame budget.
    const stride = Math.max(1, Math.floor((last - first) / 500));
    const points = Math.ceil((last - first) / stride);
    if (!points) return 0;
    const excursions = new Float32Array(points);
    const peaks = [];
    for (const ch of visible) {
      const data = this.rings[ch].data;
      const mask = this.rings[ch].mask;
      let sum = 0;
      for (let i = first; i < last; i += stride) sum += data[i & mask];
      const mean = sum / points;
      for (let i = first, k = 0; i < last; i += stride, k++) excursions[k] = Math.abs(data[i & mask] - mean);
      excursions.sort();
      peaks.push(excursions[Math.floor((excursions.length - 1) * 0.99)]);
    }
    if (!peaks.length) return 0;
    peaks.sort((a, b) => a - b);
    const peak = peaks[Math.floor((peaks.length - 1) * 0.75)];
    const {laneH, divPx} = this.geometry(visible.length);
    const room = 0.85 * (laneH / 2) / divPx;           // divisions from the middle to the edge
    const wanted = peak / room;
    return TraceView.scales.find((v) => v >= wanted) || TraceView.scales[TraceView.scales.length - 1];
  }

  // Twice a second with the automatic scale: larger at once, smaller after 3 s of fitting.
  updateAutoScale(now, visible) {
    if (!this.autoScale || now - this.lastAutoCheck < 500) return;
    this.lastAutoCheck = now;
    const fit = this.fittingScale(visible);
    if (!fit) return;
    if (fit > this.uvPerDiv) {
      this.uvPerDiv = fit;
      this.smallerSince = 0;
    } else if (fit < this.uvPerDiv) {
      if (!this.smallerSince) this.smallerSince = now;
      else if (now - this.smallerSince >= 3000) { this.uvPerDiv = fit; this.smallerSince = 0; }
    } else {
      this.smallerSince = 0;
    }
  }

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
    if (this.autoScale) {
      const visible = this.names.map((n, i) => i).filter((i) => !this.hidden.has(i));
      this.updateAutoScale(now, visible);
    }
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
    this.fitCanvas();
    const ctx = this.ctx;
    const W = this.canvas.width;
    const visible = [];
    this.names.forEach((name, i) => { if (!this.hidden.has(i)) visible.push(i); });
    const {dpr, axisH, laneH, divPx} = this.geometry(visible.length);
    const H = this.canvas.height - axisH;                  // the traces' area above the strip
    ctx.fillStyle = '#0f1720';
    ctx.fillRect(0, 0, W, this.canvas.height);
    ctx.fillStyle = '#0b1118';
    ctx.fillRect(0, H, W, axisH);
    this.drawn = {timeLabels: [], scaleText: '', divPx: divPx / dpr, laneH: laneH / dpr,
      divisionLines: 0};
    if (!visible.length || !this.rate) return;

    const labelW = Math.round(64 * dpr);
    const plotW = W - labelW;
    const spc = this.windowSeconds * this.rate / plotW;   // samples per column
    const scale = divPx / this.uvPerDiv;

    // Division lines of every lane: its middle line and the divisions above and below it.
    ctx.lineWidth = 1;
    ctx.strokeStyle = '#18232e';
    ctx.beginPath();
    let divisionLines = 0;
    for (let lane = 0; lane < visible.length; lane++) {
      const mid = lane * laneH + laneH / 2;
      for (let k = 1; k * divPx < laneH / 2 - 1; k++) {
        for (const y of [mid - k * divPx, mid + k * divPx]) {
          ctx.moveTo(labelW, Math.round(y) + 0.5);
          ctx.lineTo(W, Math.round(y) + 0.5);
          divisionLines++;
        }
      }
    }
    ctx.stroke();
    ctx.strokeStyle = '#243342';
    ctx.beginPath();
    for (let lane = 0; lane < visible.length; lane++) {
      const y = Math.round(lane * laneH + laneH / 2) + 0.5;
      ctx.moveTo(labelW, y);
      ctx.lineTo(W, y);
    }
    ctx.stroke();
    this.drawn.divisionLines = divisionLines;

    // One line per second, scrolling with the data; lane borders.
    ctx.strokeStyle = '#2b3b4b';
    ctx.beginPath();
    const firstSecond = Math.ceil((this.cursor - this.windowSeconds * this.rate) / this.rate);
    const secondX = (s) => Math.round(labelW + plotW - (this.cursor - s * this.rate) / spc) + 0.5;
    for (let s = Math.max(0, firstSecond); s * this.rate <= this.cursor; s++) {
      const x = secondX(s);
      ctx.moveTo(x, 0);
      ctx.lineTo(x, H + 4 * dpr);
    }
    for (let v = 1; v < visible.length; v++) {
      const y = Math.round(v * laneH) + 0.5;
      ctx.moveTo(labelW, y);
      ctx.lineTo(W, y);
    }
    ctx.moveTo(0, H + 0.5);
    ctx.lineTo(W, H + 0.5);
    ctx.stroke();

    ctx.lineWidth = Math.max(1, dpr);
    ctx.save();
    ctx.beginPath();
    ctx.rect(labelW, 0, plotW, H);
    ctx.clip();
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
    ctx.restore();

    // Time labels under the second lines, spaced so that they never crowd.
    const fontPx = Math.round((visible.length > 24 ? 11 : 12) * dpr);
    ctx.font = `${Math.round(11 * dpr)}px system-ui, sans-serif`;
    ctx.fillStyle = '#cbd5e1';
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'center';
    const pxPerSecond = this.rate / spc;
    const step = [1, 2, 5, 10, 30, 60].find((n) => n * pxPerSecond >= 56 * dpr) || 60;
    const labelY = H + axisH / 2 + dpr;
    for (let s = Math.max(0, Math.ceil(firstSecond / step) * step); s * this.rate <= this.cursor; s += step) {
      const x = secondX(s);
      if (x < labelW + 16 * dpr || x > W - 16 * dpr) continue;
      const text = TraceView.timeText(s);
      ctx.fillText(text, x, labelY);
      this.drawn.timeLabels.push(text);
    }

    // Channel names with their signal quality.
    ctx.textAlign = 'left';
    ctx.fillStyle = '#0b1118';
    ctx.fillRect(0, 0, labelW, H);
    ctx.font = `${fontPx}px system-ui, sans-serif`;
    visible.forEach((ch, lane) => {
      const mid = lane * laneH + laneH / 2;
      ctx.fillStyle = TraceView.qualityColor(this.quality[ch]);
      ctx.beginPath();
      ctx.arc(10 * dpr, mid, Math.min(4 * dpr, laneH / 4), 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = '#e2e8f0';
      ctx.fillText(this.names[ch], 18 * dpr, mid);
    });

    // The scale bar: one division high, at the left of the strip under the channel names.
    const barX = Math.round(8 * dpr) + 0.5;
    const barBottom = H + axisH - Math.round(3 * dpr);
    const barTop = barBottom - divPx;
    ctx.strokeStyle = '#e2e8f0';
    ctx.lineWidth = Math.max(1, dpr);
    ctx.beginPath();
    ctx.moveTo(barX - 3 * dpr, barTop);
    ctx.lineTo(barX + 3 * dpr, barTop);
    ctx.moveTo(barX, barTop);
    ctx.lineTo(barX, barBottom);
    ctx.moveTo(barX - 3 * dpr, barBottom);
    ctx.lineTo(barX + 3 * dpr, barBottom);
    ctx.stroke();
    ctx.fillStyle = '#e2e8f0';
    ctx.font = `${Math.round(11 * dpr)}px system-ui, sans-serif`;
    const scaleText = `${this.uvPerDiv} ${this.unitText}`;
    ctx.fillText(scaleText, barX + 6 * dpr, (barTop + barBottom) / 2);
    this.drawn.scaleText = scaleText;
  }

  // Seconds as m:ss.
  static timeText(seconds) {
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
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
