// Live view: the filtered signal of every channel as scrolling traces, each channel's signal
// quality, the spectrum and rhythm shares of a chosen channel, meditation, concentration and the
// visible user algorithms with their last two minutes.
// Samples come from `grabfiltereddata` over the WebSocket, one request in flight at a time (the
// program answers on its 30 ms tick; twice a second while another page is shown, which keeps the
// derived device state current); the command needs data grab mode, which the page switches on
// when the program says it is off. Another client grabbing from the same node (a second live view,
// another program) takes samples from this view: the grab empties the node's queue for everyone.
// The view counts what it gets against what the device sent in the same span of the program's
// clock and says so when it misses samples.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const view = new TraceView($('traces'));
  const historySpanMs = 120000;
  const history = new Map();          // name -> [{t, v}]
  const controlColors = new Map();
  let feeding = false;
  let previousServerMs = 0;
  let slowTimer = null;
  let bciTimer = null;
  let drawing = false;
  let spectrumChannel = 0;
  const feedStats = {replies: 0, samples: 0, bytes: 0, started: performance.now()};
  // The grab replies of the last few seconds of the program's clock: {serverMs, n}.
  const coverage = [];
  const coverageSpanMs = 5000;
  let lastNonEmpty = 0;

  // The share of the device's samples this view received over the last seconds, or null while
  // that span is too short to tell. A reply's samples entered the engine after the reply before
  // it, so the first reply of the span only marks its start.
  function receivedShare() {
    if (coverage.length < 3 || !view.rate) return null;
    const span = coverage[coverage.length - 1].serverMs - coverage[0].serverMs;
    if (span < coverageSpanMs * 0.6) return null;
    let got = 0;
    for (let i = 1; i < coverage.length; i++) got += coverage[i].n;
    return got / (view.rate * span / 1000);
  }

  function noteCoverage(serverMs, n) {
    if (!serverMs) return;
    if (coverage.length && serverMs <= coverage[coverage.length - 1].serverMs) coverage.length = 0;
    coverage.push({serverMs, n});
    while (coverage.length > 2 && serverMs - coverage[1].serverMs >= coverageSpanMs) coverage.shift();
    if (n) lastNonEmpty = serverMs;
    showShare();
  }

  // Below 80 % while samples keep coming: someone else takes the rest. A device that sends
  // nothing at all is the device state's business (lost), not this note's.
  function showShare() {
    const share = receivedShare();
    const last = coverage.length ? coverage[coverage.length - 1].serverMs : 0;
    const flowing = last && last - lastNonEmpty < 1000 && DeviceState.derived !== 'lost';
    const box = $('liveShare');
    const missing = share !== null && flowing && share < 0.8;
    box.hidden = !missing;
    box.textContent = '';
    if (missing) {
      box.textContent = App.f('This view receives only {percent} % of the samples: another live view or program is taking samples from this device too, so the traces have gaps.',
        {percent: Math.round(share * 100)});
    }
  }

  // "yyyy.MM.dd-hh.mm.ss.zzz" in the program's local time.
  function serverTime(text) {
    const m = /^(\d{4})\.(\d\d)\.(\d\d)-(\d\d)\.(\d\d)\.(\d\d)\.(\d{3})$/.exec(text || '');
    if (!m) return 0;
    return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], +m[7]).getTime();
  }

  function applyChannels(info) {
    const names = info.currentChannelsNames || [];
    const rate = info.currentFrequency || 0;
    if (!rate || !names.length) return;
    if (!view.setChannels(names, rate)) return;
    previousServerMs = 0;
    coverage.length = 0;
    const toggles = $('chanToggles');
    toggles.textContent = '';
    const spec = $('specChan');
    spec.textContent = '';
    names.forEach((name, i) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = !view.hidden.has(i);
      box.addEventListener('change', () => {
        if (box.checked) view.hidden.delete(i); else view.hidden.add(i);
      });
      label.append(box, ` ${name}`);
      toggles.appendChild(label);
      const o = document.createElement('option');
      o.value = String(i);
      o.textContent = name;
      spec.appendChild(o);
    });
    spectrumChannel = Math.min(spectrumChannel, names.length - 1);
    spec.value = String(spectrumChannel);
    showShape();
  }

  // The time-window choices and the scale bar's unit in the page's language.
  function showUnits() {
    for (const o of $('winSel').options) o.textContent = `${o.value} ${App.t('s')}`;
    view.unitText = App.t('µV');
  }
  App.events.on('language', showUnits);
  showUnits();

  function showShape() {
    if (view.rate)
      $('liveInfo').textContent = `${view.names.length} ${App.t('ch')} · ${view.rate} ${App.t('Hz')}`;
  }
  App.events.on('language', showShape);

  App.events.on('state', (info, derived) => {
    view.quality = info.quality || [];
    if (DeviceState.running) applyChannels(info);
    $('liveHint').textContent = DeviceState.running ? ''
      : App.t('No device is running: start one on the Devices page.');
    if (DeviceState.running && !feeding) feed();
    if (derived === 'lost') $('liveInfo').textContent = App.t('device lost, reconnecting…');
    else showShape();
  });

  async function feed() {
    if (feeding) return;
    feeding = true;
    while (orvex.connected && DeviceState.running) {
      let reply;
      try {
        reply = await orvex.request('grabfiltereddata');
      } catch (e) {
        break;
      }
      if (reply.result === true) {
        const data = reply.data || [];
        const serverMs = serverTime(reply.time);
        feedStats.replies++;
        if (data.length === view.names.length && data.length && data[0].length) {
          view.push(data, serverMs, previousServerMs);
          feedStats.samples += data[0].length;
          DeviceState.samplesArrived();
        }
        if (data.length === view.names.length) noteCoverage(serverMs, data.length ? data[0].length : 0);
        previousServerMs = serverMs;
      } else if ((reply.error || '').includes('enableDataGrabMode')) {
        try { await orvex.request('enabledatagrabmode'); } catch (e) { break; }
        await new Promise((r) => setTimeout(r, 60));
        previousServerMs = 0;
        coverage.length = 0;
      } else {
        await new Promise((r) => setTimeout(r, 500));
      }
      // Off the live view the samples only keep the device state and the trace history current.
      if (App.page !== 'live') await new Promise((r) => setTimeout(r, 500));
    }
    feeding = false;
  }

  orvex.events.on('reply', (reply, length) => {
    if (reply.command === 'grabfiltereddata') feedStats.bytes += length;
  });

  function draw(now) {
    if (App.page !== 'live') { drawing = false; return; }
    view.frame(now);
    requestAnimationFrame(draw);
  }

  async function slowPanels() {
    clearTimeout(slowTimer);
    if (App.page !== 'live') return;
    if (orvex.connected && DeviceState.running) {
      try {
        const spec = await orvex.request('lastspectrum');
        if (spec.result) {
          const maxHz = Math.min(60, (spec.deviceFrequencyHz || 120) / 2);
          Plots.spectrum($('spectrum'), (spec.spectrum || [])[spectrumChannel], spec.frequencyStepHz, maxHz);
        }
        const rh = await orvex.request('rhythms');
        if (rh.result) Plots.rhythms($('rhythms'), (rh.rhythms || [])[spectrumChannel]);
      } catch (e) { /* disconnected */ }
    }
    slowTimer = setTimeout(slowPanels, 1000);
  }

  function indexColor(name) {
    if (name === 'meditation') return '#16a34a';
    if (name === 'concentration') return '#2563eb';
    return controlColors.get(name) || '#a855f7';
  }

  async function bciPanel() {
    clearTimeout(bciTimer);
    if (App.page !== 'live') return;
    if (orvex.connected && DeviceState.running) {
      try {
        const reply = await orvex.request('bci');
        if (reply.result) {
          const now = Date.now();
          const box = $('indexValues');
          box.textContent = '';
          const rank = (k) => (k === 'meditation' ? 0 : k === 'concentration' ? 1 : 2);
          const entries = Object.entries(reply).sort((a, b) => rank(a[0]) - rank(b[0]));
          for (const [key, value] of entries) {
            if (['command', 'result', 'time', 'mental_state', 'error'].includes(key)) continue;
            if (typeof value !== 'number') continue;
            if (!history.has(key)) history.set(key, []);
            const list = history.get(key);
            list.push({t: now, v: value});
            while (list.length && now - list[0].t > historySpanMs) list.shift();
            const item = document.createElement('span');
            item.className = 'value';
            item.style.borderColor = indexColor(key);
            item.dataset.name = key;
            const label = key === 'meditation' || key === 'concentration' ? App.t(key) : key;
            item.textContent = `${label}: ${value < 0 ? '—' : value}`;
            box.appendChild(item);
          }
          const series = [...history.entries()].map(([name, values]) =>
            ({name, color: indexColor(name), values}));
          Plots.history($('history'), series, historySpanMs, now);
        }
      } catch (e) { /* disconnected */ }
    }
    bciTimer = setTimeout(bciPanel, 500);
  }

  orvex.events.on('controls', (controls) => {
    for (const c of controls) if (c.color) controlColors.set(c.name, c.color);
  });
  App.events.on('connected', async () => {
    try {
      const reply = await orvex.request('controloptions');
      for (const c of reply.controls || []) if (c.color) controlColors.set(c.name, c.color);
    } catch (e) { /* disconnected */ }
  });

  App.events.on('page', (name) => {
    if (name !== 'live') return;
    if (!drawing) { drawing = true; view.lastFrame = 0; requestAnimationFrame(draw); }
    if (DeviceState.info) applyChannels(DeviceState.info);
    feed();
    slowPanels();
    bciPanel();
  });
  App.events.on('connected', () => { if (App.page === 'live') { feed(); slowPanels(); bciPanel(); } });

  $('winSel').addEventListener('change', (e) => { view.windowSeconds = Number(e.target.value); });
  // "Auto" lets the view pick the scale from the signal; a number fixes it.
  function showScale() {
    const auto = $('scaleSel').options[0];
    auto.textContent = view.autoScale && view.total ? `${App.t('Auto')} (${view.uvPerDiv})` : App.t('Auto');
  }
  $('scaleSel').addEventListener('change', (e) => {
    view.autoScale = e.target.value === 'auto';
    if (!view.autoScale) view.uvPerDiv = Number(e.target.value);
    view.smallerSince = 0;
    view.lastAutoCheck = 0;
    showScale();
  });
  setInterval(showScale, 500);
  App.events.on('language', showScale);
  $('specChan').addEventListener('change', (e) => { spectrumChannel = Number(e.target.value); });
  // Keyboard on the live page: [ ] change the time window, - + the scale.
  document.addEventListener('keydown', (e) => {
    if (App.page !== 'live' || e.target.matches('input, select, textarea') || e.altKey || e.ctrlKey) return;
    const step = (id, delta) => {
      const sel = $(id);
      let index = sel.selectedIndex;
      // From the automatic scale a key starts at the scale shown and fixes it; keys never pick
      // "Auto" again (the list does).
      if (id === 'scaleSel' && sel.value === 'auto')
        index = Math.max(1, [...sel.options].findIndex((o) => Number(o.value) === view.uvPerDiv));
      const lowest = id === 'scaleSel' ? 1 : 0;
      sel.selectedIndex = Math.max(lowest, Math.min(sel.options.length - 1, index + delta));
      sel.dispatchEvent(new Event('change'));
    };
    if (e.key === '[') step('winSel', -1);
    else if (e.key === ']') step('winSel', 1);
    else if (e.key === '-') step('scaleSel', 1);
    else if (e.key === '+' || e.key === '=') step('scaleSel', -1);
  });

  window.orvexLive = {view, feedStats};
})();
