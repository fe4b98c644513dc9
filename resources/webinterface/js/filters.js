// Filters and settings page: LPF, HPF, the two notches and the storage time of node 0, then every
// other setting the program lists (application and virtual devices). The filter card is the one
// place for the four filter values (they come from the node, `getfilters`); the settings list
// leaves those keys out. After every change a field shows what the program holds, which the
// program may have clamped, with a note where that differs from what was typed; a refused value
// shows the program's own error text beside its field. A high-pass cut-off at or above the
// low-pass one (an empty pass band) is refused here before it is sent.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const filterKeys = ['LPF', 'HPF', 'BSF', 'BSF2'];
  let held = {};                       // the node's filter values as last read

  function note(field, text) {
    field.querySelector('.note').textContent = text || '';
  }

  function fieldError(field, reply, fallback) {
    const span = field.querySelector('.error');
    if (!reply) { span.textContent = App.t('Not connected'); field.classList.add('invalid'); return; }
    span.textContent = reply.result === true ? '' : (reply.error || fallback);
    field.classList.toggle('invalid', reply.result !== true);
  }

  function refuse(field, text) {
    field.querySelector('.error').textContent = text;
    field.classList.add('invalid');
    note(field, '');
  }

  function clearMarks(field) {
    field.querySelector('.error').textContent = '';
    field.classList.remove('invalid');
    note(field, '');
  }

  // A number as the page shows it: single-precision noise (0.30000001) left out.
  function shown(value) {
    return typeof value === 'number' ? String(Number(value.toPrecision(6))) : String(value);
  }

  // The note for a value the program holds other than typed, or '' when they agree.
  function heldNote(typed, value, limits = {}) {
    const number = Number(typed);
    if (typeof value === 'number' && typed !== '' && Number.isFinite(number)) {
      if (Math.abs(number - value) <= 1e-6 * Math.max(1, Math.abs(value))) return '';
      const {min, max} = limits;
      if ((min !== undefined && number < min) || (max !== undefined && number > max))
        return App.f('The program holds {held}: {typed} is outside {min} … {max}.',
          {held: shown(value), typed, min: shown(min), max: shown(max)});
      return App.f('The program holds {held}, not {typed}.', {held: shown(value), typed});
    }
    if (String(value) === typed) return '';
    return App.f('The program holds {held}, not {typed}.', {held: shown(value), typed});
  }

  // Reads the node's filters; a field keeps what the user is typing unless `force` names it, and
  // `keep` names one whose typed value is still being judged.
  async function loadFilters(force = [], keep = '') {
    try {
      const f = await orvex.request('getfilters');
      for (const key of filterKeys) {
        if (f[key] === undefined) continue;
        held[key] = f[key];
        const input = $(`f-${key}`);
        if (key !== keep && (document.activeElement !== input || force.includes(key)))
          input.value = shown(f[key]);
      }
      const s = await orvex.request('getdatastoragetime');
      if (document.activeElement !== $('f-storage') || force.includes('storage'))
        $('f-storage').value = String(s.storageTime);
    } catch (e) { /* disconnected */ }
  }

  // An empty pass band, judged against the node's other cut-off (0 switches a filter off). A
  // value outside 0 … 100 Hz is left to the program, whose range error says more.
  function emptyBandReason(key, value) {
    if (!(value > 0) || value > 100) return '';
    if (key === 'HPF' && held.LPF > 0 && value >= held.LPF)
      return App.f('The high-pass filter must stay below the low-pass filter ({lpf} Hz): nothing would pass. 0 switches a filter off.', {lpf: shown(held.LPF)});
    if (key === 'LPF' && held.HPF > 0 && value <= held.HPF)
      return App.f('The low-pass filter must stay above the high-pass filter ({hpf} Hz): nothing would pass. 0 switches a filter off.', {hpf: shown(held.HPF)});
    return '';
  }

  async function applyFilter(field) {
    const key = field.dataset.filter;
    const input = field.querySelector('input');
    const value = input.value.trim();
    // Judged against the node's values as they are now (another client may have changed them).
    if (key === 'LPF' || key === 'HPF') await loadFilters([], key);
    const reason = emptyBandReason(key, Number(value));
    if (value !== '' && reason) { refuse(field, reason); return; }
    let reply = null;
    try {
      if (key === 'BSF2')
        reply = await orvex.request('setsettings', {key: 'BSF2', value});
      else
        reply = await orvex.request(`set${key.toLowerCase()}`, {value});
    } catch (e) { /* disconnected */ }
    fieldError(field, reply, App.f("The program did not accept '{value}'.", {value}));
    if (!reply) return;
    await loadFilters([key]);
    note(field, reply.result === true ? heldNote(value, held[key], {min: 0, max: 100}) : '');
  }

  async function applyStorage(field) {
    const value = field.querySelector('input').value.trim();
    let reply = null;
    try {
      reply = await orvex.request('setdatastoragetime', {value});
    } catch (e) { /* disconnected */ }
    fieldError(field, reply, App.f("The program did not accept '{value}'.", {value}));
    if (reply) await loadFilters(['storage']);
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
    for (const field of document.querySelectorAll('#filterForm .field')) clearMarks(field);
    loadFilters([...filterKeys, 'storage']);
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
        o.textContent = App.settingText(c, names[i]);
        if (String(s.value) === c) o.selected = true;
        sel.appendChild(o);
      });
      return sel;
    }
    const input = document.createElement('input');
    if (['int', 'float', 'double'].includes(type)) input.inputMode = 'decimal';
    input.value = s.value === undefined || s.value === null ? '' : shown(s.value);
    return input;
  }

  // Puts the value the program holds into a setting's field.
  function showHeld(input, s) {
    if (input.type === 'checkbox') input.checked = s.value === true;
    else input.value = s.value === undefined || s.value === null ? '' : shown(s.value);
  }

  async function readSettings() {
    try {
      return await orvex.request('getallsettings');
    } catch (e) {
      return null;
    }
  }

  function settingOf(reply, group, name) {
    const list = (reply && reply[group === 'virtual' ? 'virtualDeviceSettings' : 'settings']) || [];
    return list.find((s) => s.name === name);
  }

  function renderSettings(list, group, into) {
    let category = null;
    for (const s of list) {
      if (s.readOnly || filterKeys.includes(s.name)) continue;
      const cat = s.category || '';
      if (cat !== category) {
        category = cat;
        const h = document.createElement('h3');
        h.textContent = App.settingText(cat, (s.categoryTranslated || cat).replace(/^\d+\./, ''));
        into.appendChild(h);
      }
      const field = document.createElement('div');
      field.className = 'field';
      field.dataset.key = s.name;
      const id = `s-${group}-${s.name}`;
      const label = document.createElement('label');
      label.htmlFor = id;
      label.textContent = App.settingText(s.name, s.nameTranslated || s.name);
      const input = settingInput(s);
      input.id = id;
      const unit = document.createElement('span');
      unit.className = 'muted';
      unit.textContent = s.suffix ? App.settingText(s.suffix, s.suffixTranslated || s.suffix) : '';
      const error = document.createElement('span');
      error.className = 'error';
      error.setAttribute('role', 'alert');
      const remark = document.createElement('span');
      remark.className = 'note';
      remark.setAttribute('role', 'status');
      if (s.description) field.title = s.description;
      input.addEventListener('change', async () => {
        const value = input.type === 'checkbox' ? String(input.checked) : input.value.trim();
        const args = {key: s.name, value};
        if (group === 'virtual') args.type = 'VirtualDevices';
        let reply = null;
        try { reply = await orvex.request('setsettings', args); } catch (e) { /* disconnected */ }
        fieldError(field, reply, App.f("The program did not accept '{value}'.", {value}));
        if (!reply) return;
        const now = settingOf(await readSettings(), group, s.name);
        if (now) {
          showHeld(input, now);
          note(field, reply.result === true && input.type !== 'checkbox' && input.tagName !== 'SELECT'
            ? heldNote(value, now.value, {min: now.min, max: now.max}) : '');
        }
        if (reply.result && s.name === 'Language') loadSettings();
      });
      field.append(label, input, unit, error, remark);
      into.appendChild(field);
    }
  }

  async function loadSettings() {
    const reply = await readSettings();
    if (!reply) return;
    const box = $('settingsList');
    box.textContent = '';
    renderSettings(reply.settings || [], 'app', box);
    renderSettings(reply.virtualDeviceSettings || [], 'virtual', box);
  }

  App.events.on('page', (name) => { if (name === 'filters') { loadFilters(); loadSettings(); } });
  App.events.on('connected', () => { if (App.page === 'filters') { loadFilters(); loadSettings(); } });
  App.events.on('language', () => { if (App.page === 'filters') loadSettings(); });
})();
