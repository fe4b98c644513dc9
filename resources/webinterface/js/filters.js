// Filters and settings page: LPF, HPF, the two notches and the storage time of node 0, then every
// other setting the program lists (application and virtual devices). The filter card is the one
// place for the four filter values (they come from the node, `getfilters`); the settings list
// leaves those keys out. After every change a field shows what the program holds, which the
// program may have clamped, with a note where that differs from what was typed; a refused value
// shows the program's own error text beside its field. A high-pass cut-off at or above the
// low-pass one (an empty pass band) is refused here before it is sent.
// While the page is shown it reads the program's values once a second, so a change made
// elsewhere (another page, another program) shows here too; a field the user is editing (it has
// the focus, or holds typed text not yet applied) keeps what is typed.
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

  // Puts a value the program holds into a field, remembering it as the field's untouched text.
  function put(input, value) {
    if (input.type === 'checkbox') input.checked = value === true;
    else input.value = value;
    input.dataset.shown = input.type === 'checkbox' ? String(input.checked) : input.value;
  }

  // Whether the user is editing a field: it has the focus, or its text is not what the page put
  // there (typed and not applied yet, or refused; an empty field is untouched).
  function editing(input) {
    const now = input.type === 'checkbox' ? String(input.checked) : input.value;
    const untouched = input.dataset.shown === undefined ? '' : input.dataset.shown;
    return document.activeElement === input || now !== untouched;
  }

  // Shows a value the program now holds in a field nobody is editing; its old marks go, as they
  // spoke of an earlier value.
  function follow(input, field, value) {
    const text = input.type === 'checkbox' ? String(value === true) : value;
    if (editing(input) || text === input.dataset.shown) return;
    put(input, value);
    clearMarks(field);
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
        if (force.includes(key)) put(input, shown(f[key]));
        else if (key !== keep) follow(input, input.closest('.field'), shown(f[key]));
      }
      const s = await orvex.request('getdatastoragetime');
      const storage = $('f-storage');
      if (force.includes('storage')) put(storage, String(s.storageTime));
      else follow(storage, storage.closest('.field'), String(s.storageTime));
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
      put(box, s.value);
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
        sel.appendChild(o);
      });
      put(sel, String(s.value));
      return sel;
    }
    const input = document.createElement('input');
    if (['int', 'float', 'double'].includes(type)) input.inputMode = 'decimal';
    put(input, heldText(s));
    return input;
  }

  // A setting's value as its field shows it (a check box takes the value itself).
  function heldText(s) {
    if (s.type === 'bool') return s.value === true;
    return s.value === undefined || s.value === null ? '' : shown(s.value);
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

  // One setting's row: label, field, unit, error and note; a change is sent at once and the
  // field then shows what the program holds.
  function settingField(s, group) {
    const field = document.createElement('div');
    field.className = 'field';
    field.dataset.key = s.name;
    field.dataset.group = group;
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
    // The program writes its descriptions in its own language only.
    if (s.description && App.language === App.programLanguage) field.title = s.description;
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
        put(input, heldText(now));
        note(field, reply.result === true && input.type !== 'checkbox' && input.tagName !== 'SELECT'
          ? heldNote(value, now.value, {min: now.min, max: now.max}) : '');
      }
      if (reply.result && s.name === 'Language') loadSettings();
    });
    field.append(label, input, unit, error, remark);
    return field;
  }

  // The settings the list shows, as {s, group}: the filter values have their own card.
  function listed(reply) {
    const entries = [];
    for (const [group, key] of [['app', 'settings'], ['virtual', 'virtualDeviceSettings']])
      for (const s of (reply && reply[key]) || [])
        if (!s.readOnly && !filterKeys.includes(s.name)) entries.push({s, group});
    return entries;
  }

  // The settings under one heading per category, in the order of the categories' numbers ("1.",
  // "2.", ...; those without one last, as they come): the program lists its settings by key, so a
  // category's settings need not stand together. Categories of both lists with the same name
  // share a heading.
  function renderSettings(entries, into) {
    const sections = new Map();   // heading -> {rank, entries}
    entries.forEach(({s, group}, index) => {
      const cat = s.category || '';
      const heading = App.settingText(cat, (s.categoryTranslated || cat).replace(/^\d+\./, ''));
      const number = /^(\d+)\./.exec(cat);
      const rank = number ? Number(number[1]) : 1e6 + index;
      if (!sections.has(heading)) sections.set(heading, {rank, entries: []});
      const section = sections.get(heading);
      section.rank = Math.min(section.rank, rank);
      section.entries.push({s, group});
    });
    for (const [heading, section] of [...sections].sort((a, b) => a[1].rank - b[1].rank)) {
      const h = document.createElement('h3');
      h.textContent = heading;
      into.appendChild(h);
      for (const {s, group} of section.entries) into.appendChild(settingField(s, group));
    }
  }

  async function loadSettings() {
    const reply = await readSettings();
    if (!reply) return;
    const box = $('settingsList');
    box.textContent = '';
    renderSettings(listed(reply), box);
  }

  // Brings the page up to what the program holds now. The list is rebuilt when the program
  // lists other settings than it shows (unless a field of it is being edited).
  async function followProgram() {
    await loadFilters();
    const reply = await readSettings();
    if (!reply || App.page !== 'filters') return;
    const entries = listed(reply);
    const fields = [...$('settingsList').querySelectorAll('.field')];
    const names = (list) => list.sort().join('\n');   // the list shows them grouped
    if (names(entries.map(({s, group}) => `${group}/${s.name}`)) !==
        names(fields.map((f) => `${f.dataset.group}/${f.dataset.key}`))) {
      if (!fields.some((f) => editing(f.querySelector('input, select')))) {
        $('settingsList').textContent = '';
        renderSettings(entries, $('settingsList'));
      }
      return;
    }
    for (const field of fields) {
      const now = settingOf(reply, field.dataset.group, field.dataset.key);
      if (now) follow(field.querySelector('input, select'), field, heldText(now));
    }
  }

  // One round at a time, once a second while the page is shown.
  let followTimer = null;
  let following = false;
  function scheduleFollow() {
    if (!followTimer && !following) followTimer = setTimeout(followLoop, 1000);
  }
  async function followLoop() {
    followTimer = null;
    if (App.page !== 'filters') return;
    following = true;
    try {
      if (orvex.connected) await followProgram();
    } finally {
      following = false;
    }
    scheduleFollow();
  }

  function enter() {
    loadFilters();
    loadSettings();
    scheduleFollow();
  }
  App.events.on('page', (name) => { if (name === 'filters') enter(); });
  App.events.on('connected', () => { if (App.page === 'filters') enter(); });
  App.events.on('language', () => { if (App.page === 'filters') loadSettings(); });
})();
