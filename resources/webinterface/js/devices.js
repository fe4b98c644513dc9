// Devices page: search, the found devices (name, battery, channel modes), start with one click,
// stop the running one, the favourite device, the current device's state and rate.
// A search, a stop or the start of another device stops the running device; the page asks first,
// and when a recording runs it ends the recording properly (files kept) before the device goes.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  let listTimer = null;
  let favourite = '';
  let lastList = '';
  let shownState = '';

  function stateName(derived) {
    return {none: 'not started', running: 'running', lost: 'device lost, reconnecting…',
      reconnected: 'reconnected', stopped: 'device stopped'}[derived] || derived;
  }

  // The name of the started device, '' without one.
  function runningName() {
    const info = DeviceState.info;
    return DeviceState.running && info.device ? info.device.name || '' : '';
  }

  App.events.on('state', (info, derived) => {
    const dev = info.device || {};
    $('curStop').hidden = !DeviceState.running;
    const key = `${runningName()}|${derived}`;
    if (key !== shownState) { shownState = key; lastList = ''; refreshList(); }
    $('curName').textContent = dev.name || '—';
    $('curState').textContent = App.t(stateName(derived));
    $('curState').className = `state-${derived}`;
    $('curRate').textContent = info.currentFrequency ? `${info.currentFrequency} ${App.t('Hz')}` : '—';
    $('curChannels').textContent = (info.currentChannelsNames || []).join(', ') || '—';
    $('searchState').textContent = info.searching ? App.t('searching…') : '';
  });

  function modeText(mode) {
    return `${mode.channels} ${App.t('ch')} · ${mode.frequency} ${App.t('Hz')}`;
  }

  function render(devices) {
    const body = $('deviceRows');
    body.textContent = '';
    $('noDevices').hidden = devices.length > 0;
    devices.forEach((d, index) => {
      const tr = document.createElement('tr');
      const fav = favourite && d.name === favourite;
      const current = d.name === runningName();
      const name = document.createElement('td');
      name.textContent = d.name + (fav ? ' ★' : '');
      const model = document.createElement('td');
      model.textContent = App.t(d.model || '');   // "Virtual" is a kind, other models are names
      const battery = document.createElement('td');
      battery.textContent = d.battery >= 0 ? `${d.battery} %` : '—';
      const modes = document.createElement('td');
      const select = document.createElement('select');
      select.setAttribute('aria-label', `${App.t('Channel mode')} ${d.name}`);
      for (const m of d.channelModes || []) {
        const o = document.createElement('option');
        o.value = String(m.channels);
        o.textContent = modeText(m);
        if (m.channels === d.preferredChannelCount) o.selected = true;
        select.appendChild(o);
      }
      if (!select.options.length) select.hidden = true;
      modes.appendChild(select);
      const actions = document.createElement('td');
      actions.className = 'actions';
      const start = document.createElement('button');
      start.dataset.index = String(index);
      if (current) {
        // The running device's button stops it and says so; its state stands beside the name.
        start.textContent = App.t('Stop');
        start.className = 'danger stop-device';
        start.setAttribute('aria-label', `${App.t('Stop')} ${d.name}`);
        const state = document.createElement('span');
        state.className = `state-${DeviceState.derived} device-state`;
        state.textContent = ` · ${App.t(stateName(DeviceState.derived))}`;
        name.appendChild(state);
        start.addEventListener('click', () => stopDevice(start));
      } else {
        start.textContent = App.t('Start');
        start.className = 'start-device';
        start.setAttribute('aria-label', `${App.t('Start')} ${d.name}`);
        start.addEventListener('click', () => startDevice(d, select.hidden ? '' : select.value, start));
      }
      const makeFav = document.createElement('button');
      makeFav.className = 'secondary';
      makeFav.textContent = fav ? App.t('Favourite') : App.t('Make favourite');
      makeFav.disabled = fav;
      makeFav.addEventListener('click', () => makeFavourite(d.name));
      actions.append(start, makeFav);
      tr.append(name, model, battery, modes, actions);
      body.appendChild(tr);
    });
  }

  async function refreshList() {
    clearTimeout(listTimer);
    if (orvex.connected && App.page === 'devices') {
      try {
        const reply = await orvex.request('listdevices');
        const devices = reply.devices || [];
        const text = JSON.stringify(devices) + favourite + App.language + shownState;
        if (text !== lastList) {      // keeps the user's choice in the mode lists
          const focused = document.activeElement;
          const refocus = focused && $('deviceRows').contains(focused)
            ? {index: focused.dataset.index, cls: focused.classList.contains('secondary')} : null;
          lastList = text;
          render(devices);
          // A rebuilt row keeps the keyboard focus on its action button.
          if (refocus && refocus.index !== undefined) {
            const row = $('deviceRows').children[Number(refocus.index)];
            const target = row && row.querySelector(refocus.cls ? 'button.secondary' : 'button:not(.secondary)');
            if (target) target.focus();
          }
        }
      } catch (e) { /* disconnected */ }
    }
    listTimer = setTimeout(refreshList, 1000);
  }

  async function refreshFavourite() {
    try {
      const reply = await orvex.request('getfavoritedevicename');
      favourite = reply.device || '';
      $('favName').textContent = favourite || '—';
    } catch (e) { /* disconnected */ }
  }

  function showError(reply) {
    $('deviceError').textContent = reply && reply.result === false && reply.error ? reply.error : '';
  }

  // Asks before an action that stops the running device; ends a running recording first.
  // Resolves true when the action may go ahead.
  async function mayStopDevice(texts) {
    if (!DeviceState.running) return true;
    const info = DeviceState.info;
    const values = {device: (info.device && info.device.name) || App.t('the device'), ...texts.values};
    const recording = !!info.isRecording;
    const question = App.f(recording ? texts.recording : texts.plain, values);
    if (!await Confirm.ask(question, App.f(texts.action, values))) return false;
    if (recording && window.RecordingControl) {
      const reply = await RecordingControl.stop();
      if (!reply || reply.result === false) {
        showError(reply || {result: false, error: App.t('Not connected')});
        return false;
      }
    }
    return true;
  }

  async function startDevice(d, channels) {
    const ok = await mayStopDevice({values: {next: d.name},
      plain: 'Starting {next} stops the running device {device}.',
      recording: 'Starting {next} stops the running device {device} and ends the recording (its files are kept).',
      action: 'Start {next}'});
    if (!ok) return;
    const args = {sn: d.name};
    if (channels) args.channels = channels;
    try {
      const reply = await orvex.request('startdevice', args);
      showError(reply);
      DeviceState.pollNow();
    } catch (e) { /* disconnected */ }
  }

  // The API stops a device only by starting a search; the search is ended again at once.
  async function stopDevice() {
    const ok = await mayStopDevice({values: {},
      plain: 'Stop the device {device}?',
      recording: 'Stopping the device {device} ends the recording (its files are kept).',
      action: 'Stop the device'});
    if (!ok) return;
    try {
      showError(await orvex.request('startsearch'));
      await orvex.request('stopsearch');
    } catch (e) { /* disconnected */ }
    DeviceState.pollNow();
  }

  async function makeFavourite(name) {
    try {
      showError(await orvex.request('makefavorite', {value: name}));
      await refreshFavourite();
      lastList = '';
      refreshList();
    } catch (e) { /* disconnected */ }
  }

  $('searchStart').addEventListener('click', async () => {
    const ok = await mayStopDevice({values: {},
      plain: 'A search stops the running device {device}.',
      recording: 'A search stops the running device {device} and ends the recording (its files are kept).',
      action: 'Stop the device and search'});
    if (!ok) return;
    try { showError(await orvex.request('startsearch')); } catch (e) { /* disconnected */ }
    DeviceState.pollNow();
  });
  $('curStop').addEventListener('click', () => stopDevice());
  $('searchStop').addEventListener('click', async () => {
    try { showError(await orvex.request('stopsearch')); } catch (e) { /* disconnected */ }
    DeviceState.pollNow();
  });

  App.events.on('connected', () => { refreshFavourite(); lastList = ''; refreshList(); });
  App.events.on('page', (name) => { if (name === 'devices') { lastList = ''; refreshList(); } });
  App.events.on('language', () => { lastList = ''; });
})();
