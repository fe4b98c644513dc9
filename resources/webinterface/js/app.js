// Page switching, the header (connection, device and recording state), the language switch and
// the burger menu; starts the API client. "?mode=noburger" (the program's own window) keeps the
// page links visible at every width instead of folding them into the burger menu.
'use strict';

const pages = ['devices', 'live', 'recording', 'filters', 'mental'];
const params = new URLSearchParams(location.search);

function currentPage() {
  const name = location.hash.replace('#', '');
  return pages.includes(name) ? name : 'devices';
}

function showPage() {
  const name = currentPage();
  for (const p of pages) document.getElementById(`page-${p}`).hidden = p !== name;
  for (const a of document.querySelectorAll('#nav a'))
    a.setAttribute('aria-current', a.dataset.page === name ? 'page' : 'false');
  document.body.classList.remove('menu-open');
  document.getElementById('burger').setAttribute('aria-expanded', 'false');
  App.page = name;
  App.events.emit('page', name);
}

function stateText(info, derived) {
  if (!info) return '';
  const name = info.device && info.device.name ? info.device.name : '';
  const rate = info.currentFrequency ? ` · ${info.currentFrequency} ${App.t('Hz')}` : '';
  switch (derived) {
    case 'running': return `${name}${rate}`;
    case 'lost': return `${name}: ${App.t('device lost, reconnecting…')}`;
    case 'reconnected': return `${name}: ${App.t('reconnected')}${rate}`;
    case 'stopped': return App.t('device stopped');
    default: return info.searching ? App.t('searching…') : App.t('no device');
  }
}

App.events.on('state', (info, derived) => {
  const dev = document.getElementById('devState');
  dev.textContent = stateText(info, derived);
  dev.className = `pill ${derived}`;
  const rec = document.getElementById('recState');
  rec.hidden = !info.isRecording;
  rec.textContent = info.isRecording ? `● ${App.t('REC')} ${App.clock(info.recordDuration || 0)}` : '';
});

App.clock = (seconds) => {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(Math.floor(s / 3600))}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
};

// Whether the connection ended while replies were awaited (said until it is back).
let lostMidReply = false;

function setConnection(on) {
  const pill = document.getElementById('connState');
  const refused = !on && orvex.refused;
  pill.textContent = on ? App.t('Connected') : refused ? App.t('Connection refused by the program')
    : App.t(lostMidReply ? 'Connection lost while awaiting a reply: retrying…' : 'Not connected: retrying…');
  pill.className = `pill ${on ? 'on' : 'off'}`;
  // The program takes pages only under its own names and addresses: say which name it refused
  // and where the page works.
  const note = document.getElementById('connRefused');
  const port = location.port ? `:${location.port}` : '';
  note.hidden = !refused;
  note.textContent = !refused ? '' : App.f('The program refuses connections from this page at {host}: ' +
    'it takes only pages opened under its own names and addresses. Open the page at {local} or {localhost}.',
  {host: location.host, local: `http://127.0.0.1${port}/`, localhost: `http://localhost${port}/`});
}

orvex.events.on('connected', async () => {
  lostMidReply = false;
  setConnection(true);
  try {
    const version = await orvex.request('version');
    if (version.locale) App.programLanguage = version.locale.startsWith('ru') ? 'ru' : 'en';
    if (version.locale && !localStorage.getItem('orvex.lang')) App.setLanguage(App.programLanguage);
    document.querySelector('.brand').title = `Orvex ${version.version || ''}`;
  } catch (e) { /* the reconnect comes back here */ }
  App.events.emit('connected');
  DeviceState.pollNow();
});
orvex.events.on('refused', () => setConnection(orvex.connected));
orvex.events.on('disconnected', (awaited) => {
  lostMidReply = !!awaited;
  setConnection(false);
  App.events.emit('disconnected');
});

document.getElementById('lang').addEventListener('click', () => {
  const next = App.language === 'ru' ? 'en' : 'ru';
  localStorage.setItem('orvex.lang', next);
  App.setLanguage(next);
});
App.events.on('language', () => {
  // The switch names the other language in that language.
  const other = App.language === 'ru' ? 'en' : 'ru';
  document.getElementById('lang').textContent = other === 'en' ? 'English' : 'Русский';
  document.getElementById('lang').lang = other;
  setConnection(orvex.connected);
  if (DeviceState.info) App.events.emit('state', DeviceState.info, DeviceState.derived);
});

document.getElementById('burger').addEventListener('click', () => {
  const open = !document.body.classList.contains('menu-open');
  document.body.classList.toggle('menu-open', open);
  document.getElementById('burger').setAttribute('aria-expanded', String(open));
});
if (params.get('mode') === 'noburger') {
  // Inside the program's window: its message pump collects "swipeLeft", which shows the online
  // service's page beside this one.
  document.body.classList.add('noburger');
  const toService = document.getElementById('toService');
  toService.hidden = false;
  toService.addEventListener('click', () => orvex.postToWindow('swipeLeft'));
}

// Alt+1 … Alt+5 switch pages from anywhere.
document.addEventListener('keydown', (e) => {
  if (e.altKey && !e.ctrlKey && !e.metaKey && e.key >= '1' && e.key <= String(pages.length)) {
    location.hash = pages[Number(e.key) - 1];
    e.preventDefault();
  }
});

window.addEventListener('hashchange', showPage);
App.setLanguage(localStorage.getItem('orvex.lang') || (navigator.language || 'en').slice(0, 2));
showPage();
setConnection(false);
orvex.connect();
DeviceState.start();
