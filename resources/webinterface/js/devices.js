// Devices page: search, the found devices (name, battery, channel modes), start with one click,
// the favourite device, the current device's state and rate.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  let listTimer = null;
  let favourite = '';
  let lastList = '';

  function stateName(derived) {
    return {none: 'not started', running: 'running', lost: 'device lost, reconnecting…',
      reconnected: 'reconnected', stopped: 'device stopped'}[derived] || derived;
  }

  App.events.on('state', (info, derived) => {
    const dev = info.device || {};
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
      const name = document.createElement('td');
      name.textContent = d.name + (fav ? ' ★' : '');
      const model = document.createElement('td');
      model.textContent = d.model || '';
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
      start.textContent = App.t('Start');
      start.className = 'start-device';
      start.dataset.index = String(index);
      start.addEventListener('click', () => startDevice(d, select.hidden ? '' : select.value));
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
        const text = JSON.stringify(reply.devices || []) + favourite + App.language;
        if (text !== lastList) {      // keeps the user's choice in the mode lists
          lastList = text;
          render(reply.devices || []);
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

  async function startDevice(d, channels) {
    const args = {sn: d.name};
    if (channels) args.channels = channels;
    try {
      const reply = await orvex.request('startdevice', args);
      showError(reply);
      DeviceState.pollNow();
    } catch (e) { /* disconnected */ }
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
    try { showError(await orvex.request('startsearch')); } catch (e) { /* disconnected */ }
    DeviceState.pollNow();
  });
  $('searchStop').addEventListener('click', async () => {
    try { showError(await orvex.request('stopsearch')); } catch (e) { /* disconnected */ }
    DeviceState.pollNow();
  });

  App.events.on('connected', () => { refreshFavourite(); lastList = ''; refreshList(); });
  App.events.on('page', (name) => { if (name === 'devices') { lastList = ''; refreshList(); } });
  App.events.on('language', () => { lastList = ''; });
})();
