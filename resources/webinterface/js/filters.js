// Filters and settings page: LPF, HPF, the two notches and the storage time of node 0, then every
// setting the program lists (application and virtual devices). Each field shows the program's
// own error text beside it when a value is refused.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  function fieldError(field, reply, fallback) {
    const span = field.querySelector('.error');
    if (!reply) { span.textContent = App.t('Not connected'); return; }
    span.textContent = reply.result === true ? '' : (reply.error || App.t(fallback));
    field.classList.toggle('invalid', reply.result !== true);
  }

  async function loadFilters() {
    try {
      const f = await orvex.request('getfilters');
      for (const key of ['LPF', 'HPF', 'BSF', 'BSF2']) {
        const input = $(`f-${key}`);
        if (document.activeElement !== input && f[key] !== undefined)
          input.value = String(Math.round(f[key] * 100) / 100);
      }
      const s = await orvex.request('getdatastoragetime');
      if (document.activeElement !== $('f-storage')) $('f-storage').value = String(s.storageTime);
    } catch (e) { /* disconnected */ }
  }

  async function applyFilter(field) {
    const key = field.dataset.filter;
    const value = field.querySelector('input').value.trim();
    let reply = null;
    try {
      if (key === 'BSF2')
        reply = await orvex.request('setsettings', {key: 'BSF2', value});
      else
        reply = await orvex.request(`set${key.toLowerCase()}`, {value});
    } catch (e) { /* disconnected */ }
    fieldError(field, reply, 'The program did not accept this value.');
    if (reply && reply.result) loadFilters();
  }

  async function applyStorage(field) {
    let reply = null;
    try {
      reply = await orvex.request('setdatastoragetime', {value: field.querySelector('input').value.trim()});
    } catch (e) { /* disconnected */ }
    fieldError(field, reply, 'The program did not accept this value.');
  }

  for (const field of document.querySelectorAll('#filterForm .field')) {
    const apply = () => (field.dataset.storage ? applyStorage(field) : applyFilter(field));
    field.querySelector('button').addEventListener('click', apply);
    field.querySelector('input').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); apply(); }
    });
  }
  $('filterForm').addEventListener('submit', (e) => e.preventDefault());
  $('filtersReset').addEventListener('click', async () => {
    try { await orvex.request('setfilters'); } catch (e) { /* disconnected */ }
    for (const f of document.querySelectorAll('#filterForm .error')) f.textContent = '';
    loadFilters();
  });

  function settingInput(s) {
    const type = String(s.type || '');
    if (type === 'bool') {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = s.value === true;
      return box;
    }
    const choices = s.enum || s.enums;
    if (choices) {
      const sel = document.createElement('select');
      const names = s.enumTranslations || s.enumsTranslations || choices;
      choices.forEach((c, i) => {
        const o = document.createElement('option');
        o.value = c;
        o.textContent = names[i] || c;
        if (String(s.value) === c) o.selected = true;
        sel.appendChild(o);
      });
      return sel;
    }
    const input = document.createElement('input');
    if (['int', 'float', 'double'].includes(type)) {
      input.inputMode = 'decimal';
      if (s.min !== undefined) input.dataset.min = s.min;
      if (s.max !== undefined) input.dataset.max = s.max;
    }
    input.value = s.value === undefined || s.value === null ? '' : String(s.value);
    return input;
  }

  function renderSettings(list, group, into) {
    let category = null;
    for (const s of list) {
      if (s.readOnly) continue;
      const cat = s.categoryTranslated || s.category || '';
      if (cat !== category) {
        category = cat;
        const h = document.createElement('h3');
        h.textContent = cat.replace(/^\d+\./, '');
        into.appendChild(h);
      }
      const field = document.createElement('div');
      field.className = 'field';
      field.dataset.key = s.name;
      const id = `s-${group}-${s.name}`;
      const label = document.createElement('label');
      label.htmlFor = id;
      label.textContent = s.nameTranslated || s.name;
      const input = settingInput(s);
      input.id = id;
      const unit = document.createElement('span');
      unit.className = 'muted';
      unit.textContent = s.suffixTranslated || s.suffix || '';
      const error = document.createElement('span');
      error.className = 'error';
      error.setAttribute('role', 'alert');
      if (s.description) field.title = s.description;
      input.addEventListener('change', async () => {
        const value = input.type === 'checkbox' ? String(input.checked) : input.value.trim();
        const args = {key: s.name, value};
        if (group === 'virtual') args.type = 'VirtualDevices';
        let reply = null;
        try { reply = await orvex.request('setsettings', args); } catch (e) { /* disconnected */ }
        fieldError(field, reply, 'The program did not accept this value.');
        if (reply && reply.result) {
          if (['LPF', 'HPF', 'BSF', 'BSF2'].includes(s.name)) loadFilters();
          if (s.name === 'Language') loadSettings();
        }
      });
      field.append(label, input, unit, error);
      into.appendChild(field);
    }
  }

  async function loadSettings() {
    let reply;
    try {
      reply = await orvex.request('getallsettings');
    } catch (e) {
      return;
    }
    const box = $('settingsList');
    box.textContent = '';
    renderSettings(reply.settings || [], 'app', box);
    renderSettings(reply.virtualDeviceSettings || [], 'virtual', box);
  }

  App.events.on('page', (name) => { if (name === 'filters') { loadFilters(); loadSettings(); } });
  App.events.on('connected', () => { if (App.page === 'filters') { loadFilters(); loadSettings(); } });
})();
