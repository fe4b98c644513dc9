// Recording page: start, pause, continue and stop with the elapsed time; annotations typed while
// recording, with the record labels' keys as shortcuts; the files of the finished recording
// offered for download; the earlier recordings of the data folder. The replies that carry files
// (Stop, a file of an earlier recording) come over HTTP with their progress shown (HttpRequest),
// their files held by the worker that read them until the page lets go of them (Download).
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  let recording = false;
  let paused = false;
  let labels = [];                    // {text, key}
  // The button that takes the focus once the state allows it: the one just pressed becomes
  // disabled (Start while recording, Stop once stopped), and a disabled button drops the focus.
  let focusNext = null;

  function showError(reply) {
    $('recError').textContent = reply && reply.result === false && reply.error ? reply.error : '';
    return reply;
  }

  // Why a request got no usable reply, by the client's reason, in the page's language.
  const failureTexts = {
    closed: 'the connection closed before the file arrived.',
    timeout: 'the program did not answer in time.',
    invalid: 'the reply was not valid.',
    disconnected: 'the program was not connected.',
  };
  const idleSeconds = () => Math.round(HttpRequest.idleLimitMs / 1000);
  function failureText(reason) {
    if (reason === 'stalled') return App.f('nothing arrived for {seconds} s.', {seconds: idleSeconds()});
    return App.t(failureTexts[reason] || failureTexts.invalid);
  }
  // The last failed download: {file, reason} or {file, error} (the program's own text); shown
  // below the recordings until the next download, in the page's language.
  let downloadFailure = null;
  function showDownloadFailure() {
    const f = downloadFailure;
    $('recordsError').textContent = !f ? '' : App.f('The download of {file} failed: {reason}',
      {file: f.file, reason: f.error || failureText(f.reason)});
  }

  // Downloads under way, by file name: {received, total}. The list of earlier recordings is drawn
  // anew (language, reconnection, a finished recording) while they run; each drawing shows them.
  const downloads = new Map();
  function progressOf(file) {
    return [...$('recordsList').querySelectorAll('.progress')].find((p) => p.dataset.file === file);
  }
  function showDownloadProgress(file) {
    const element = progressOf(file);
    const state = downloads.get(file);
    if (!element) return;
    element.hidden = !state;
    element.textContent = state ? Download.progressText(state.received, state.total) : '';
  }

  // The reply to Stop as it arrives: {received, total}, or null when none is awaited.
  let stopProgress = null;
  function showStopProgress() {
    $('recProgress').textContent = !stopProgress ? '' : App.f('Receiving the files of the recording: {progress}',
      {progress: Download.progressText(stopProgress.received, stopProgress.total)});
  }

  function updateButtons() {
    const running = DeviceState.running;
    $('recStart').disabled = !running || recording;
    $('recPause').disabled = !recording || paused;
    $('recContinue').disabled = !recording || !paused;
    $('recStop').disabled = !recording;
    $('annAdd').disabled = !recording;
    $('recStatus').textContent = !running ? App.t('No device is running: start one on the Devices page.')
      : recording ? App.t(paused ? 'Paused' : 'Recording…') : App.t('Not recording');
    if (focusNext && !$(focusNext).disabled && !$('confirmDialog').open) {
      $(focusNext).focus();
      focusNext = null;
    }
  }

  // Keeps the keyboard user's place: the focus moves from the pressed button to the one that
  // continues the story (Start -> Stop, Pause <-> Continue, Stop -> Start) as soon as it is usable.
  function moveFocus(from, to) {
    if (document.activeElement === $(from) || document.activeElement === document.body) focusNext = to;
  }

  App.events.on('state', (info) => {
    const was = recording;
    recording = !!info.isRecording;
    if (!recording) paused = false;
    if (recording) $('recClock').textContent = App.clock(info.recordDuration || 0);
    else if (was) $('recClock').textContent = App.clock(0);
    updateButtons();
  });

  // The reply, or null when none came (lastFailure then says why).
  let lastFailure = '';
  async function command(name, args) {
    try {
      return showError(await orvex.request(name, args));
    } catch (e) {
      lastFailure = e.reason || 'closed';
      return null;
    } finally {
      DeviceState.pollNow();
    }
  }

  $('recStart').addEventListener('click', async () => {
    $('annList').textContent = '';
    // The last recording's files go with their card (they stay under Earlier recordings).
    Download.clear($('lastFiles'));
    $('lastFilesCard').hidden = true;
    paused = false;
    moveFocus('recStart', 'recStop');
    await command('startrecord');
  });
  $('recPause').addEventListener('click', async () => {
    paused = true;
    moveFocus('recPause', 'recContinue');
    updateButtons();
    await command('pauserecord');
  });
  $('recContinue').addEventListener('click', async () => {
    paused = false;
    moveFocus('recContinue', 'recPause');
    updateButtons();
    await command('continuerecord');
  });

  // Why the reply to Stop was lost, with where the files are.
  const stopFailureTexts = {
    closed: 'The connection closed before the reply to Stop arrived. ' +
      'If the recording ended, its files are under Earlier recordings.',
    invalid: 'The reply to Stop was not valid. If the recording ended, its files are under Earlier recordings.',
    stalled: 'The reply to Stop was cut off: nothing arrived for {seconds} s. ' +
      'If the recording ended, its files are under Earlier recordings.',
  };

  // stoprecord over HTTP (its reply holds the recording's files), after every command sent before
  // it (an annotation just typed belongs to the recording). {reply, holder} (the reply's files and
  // their holder, see HttpRequest), or null (lastFailure).
  async function stopCommand() {
    try {
      await orvex.whenAnswered();
      stopProgress = {received: 0, total: 0};
      showStopProgress();
      const {reply, holder} = await HttpRequest.send('stoprecord', {}, (received, total) => {
        stopProgress = {received, total};
        showStopProgress();
      }, [['files', '*', 'data']]);
      // Every file of the reply came whole, or the reply is not what the program sends.
      if (reply.files !== undefined && (!Array.isArray(reply.files)
        || !reply.files.every((f) => f && typeof f === 'object' && holder && holder.holds(f.data)))) {
        if (holder) holder.release(0);
        lastFailure = 'invalid';
        return null;
      }
      return {reply: showError(reply), holder};
    } catch (e) {
      lastFailure = e.reason || 'closed';
      return null;
    } finally {
      stopProgress = null;
      showStopProgress();
      DeviceState.pollNow();
    }
  }

  // Ends the running recording and offers its files; used by the Stop button and by the device
  // actions that would otherwise cut the recording off. Resolves with the reply, or null.
  async function stopRecording() {
    const stopped = await stopCommand();
    if (!stopped) {
      // The files of a long recording make a big reply: say that it was lost, and where they are.
      if (lastFailure !== 'disconnected') {
        $('recError').textContent = App.f(stopFailureTexts[lastFailure] || stopFailureTexts.closed,
          {seconds: idleSeconds()});
      }
      return null;
    }
    const {reply, holder} = stopped;
    recording = false;
    paused = false;
    updateButtons();
    if (reply.files && reply.files.length) showFiles($('lastFiles'), reply.baseName, reply.files, holder);
    else if (holder) holder.release(0);
    $('lastFilesCard').hidden = !(reply.files && reply.files.length);
    refreshRecords();
    return reply;
  }

  $('recStop').addEventListener('click', async () => {
    if (!await Confirm.ask(App.t('End the recording? Its files are closed and offered for download.'),
      App.t('Stop recording'))) return;
    moveFocus('recStop', 'recStart');
    await stopRecording();
  });

  function fileName(base, type) {
    return type === 'bdf' ? `${base}.raw.bdf` : `${base}.${type}`;
  }

  // The files of the recording just stopped (held by `holder`), as links usable while they are
  // shown; the files of the one before are let go.
  function showFiles(list, base, files, holder) {
    Download.clear(list);
    for (const f of files) {
      const li = document.createElement('li');
      const a = Download.link(fileName(base, f.type), f.data, holder);
      a.dataset.type = f.type;
      const size = document.createElement('span');
      size.className = 'size';
      size.dataset.bytes = a.dataset.size;
      li.append(a, ' ', size);
      list.appendChild(li);
    }
    showSizes();
  }

  function showSizes() {
    for (const size of $('lastFiles').querySelectorAll('.size'))
      size.textContent = `(${Download.humanSize(Number(size.dataset.bytes))})`;
  }

  // A recording's file by its kind: the format's name, or a word for the others.
  const fileKinds = {edf: 'EDF', 'raw.bdf': 'BDF', bdf: 'BDF', tdf: 'TDF', kvd: 'KVD', log: 'Log',
    spectrum: 'Spectrum'};
  function kindText(ext) {
    return App.t(fileKinds[ext.toLowerCase()] || ext);
  }

  async function annotate(text) {
    if (!text || !recording) return;
    const reply = await command('addedfannotation', {text});
    if (!reply || reply.result !== true) return;
    const li = document.createElement('li');
    li.textContent = `${App.clock((reply.pos || 0) / 1000)}  ${text}`;
    $('annList').prepend(li);
  }

  $('annForm').addEventListener('submit', (e) => {
    e.preventDefault();
    const text = $('annText').value.trim();
    $('annText').value = '';
    annotate(text);
  });

  // "Eyes closed;Key_1" lines; only labels with a text become shortcuts.
  function keyOf(name) {
    const m = /^Key_(.+)$/.exec(name || '');
    if (!m) return '';
    if (m[1] === 'Space') return ' ';
    return m[1].length === 1 ? m[1].toLowerCase() : m[1];
  }

  function parseLabels(text) {
    return text.trim() ? text.trim().split('\n').slice(0, 10).map((line) => {
      const parts = line.trim().split(';');
      return {text: parts[0], key: keyOf(parts[1])};
    }).filter((l) => l.text && l.key) : [];
  }

  // The program's RecordLabels setting when the API hands it out; otherwise the labels kept in
  // this browser, which the user edits below the annotation field.
  async function loadLabels() {
    let text = null;
    try {
      const reply = await orvex.request('getsettings', {key: 'RecordLabels'});
      if (reply.result === true) text = String(reply.value || '');
    } catch (e) { /* disconnected */ }
    const fromProgram = text !== null && text.trim() !== '';
    if (!fromProgram) text = localStorage.getItem('orvex.recordLabels') || '';
    $('labelText').value = text;
    $('labelText').readOnly = fromProgram;
    $('labelSave').hidden = fromProgram;
    showLabels(parseLabels(text));
  }

  function showLabels(list) {
    labels = list;
    const box = $('labelKeys');
    box.textContent = '';
    for (const l of labels) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'secondary label';
      const kbd = document.createElement('kbd');
      kbd.textContent = l.key === ' ' ? 'Space' : l.key.toUpperCase();
      b.append(kbd, ` ${l.text}`);
      b.addEventListener('click', () => annotate(l.text));
      box.appendChild(b);
    }
  }

  $('labelSave').addEventListener('click', () => {
    localStorage.setItem('orvex.recordLabels', $('labelText').value);
    showLabels(parseLabels($('labelText').value));
  });

  document.addEventListener('keydown', (e) => {
    if (App.page !== 'recording' || !recording || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.target.matches('input, select, textarea')) return;
    const label = labels.find((l) => l.key === (e.key.length === 1 ? e.key.toLowerCase() : e.key));
    if (label) {
      e.preventDefault();
      annotate(label.text);
    }
  });

  async function refreshRecords() {
    let reply;
    try {
      reply = await orvex.request('records');
    } catch (e) {
      return;
    }
    const list = $('recordsList');
    list.textContent = '';
    const groups = (reply.files || []).slice().reverse();
    if (!groups.length) {
      const li = document.createElement('li');
      li.className = 'muted';
      li.textContent = App.t('No recordings yet.');
      list.appendChild(li);
    }
    for (const g of groups.slice(0, 50)) {
      const li = document.createElement('li');
      li.append(`${g.path} `);
      for (const ext of g.files) {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'link';
        b.textContent = kindText(ext);
        b.dataset.file = `${g.path}.${ext}`;
        b.disabled = downloads.has(b.dataset.file);
        b.addEventListener('click', () => fetchFile(g.path, ext));
        const progress = document.createElement('span');
        progress.className = 'progress';
        progress.dataset.file = b.dataset.file;
        li.append(b, ' ', progress, ' ');
      }
      list.appendChild(li);
    }
    for (const file of list.querySelectorAll('.progress')) showDownloadProgress(file.dataset.file);
  }

  // Fetches one file of a recording and hands it to the browser's save, keeping nothing: its button
  // stays, to fetch it again. A download that fails says why below the list.
  async function fetchFile(path, ext) {
    const file = `${path}.${ext}`;
    // The list may have been drawn anew since the click: always the button shown now.
    const button = () => [...$('recordsList').querySelectorAll('button.link')].find((b) => b.dataset.file === file);
    if (downloads.has(file)) return;
    downloads.set(file, {received: 0, total: 0});
    if (button()) button().disabled = true;
    showDownloadProgress(file);
    downloadFailure = null;
    showDownloadFailure();
    try {
      const {reply, holder} = await HttpRequest.send('records', {action: 'get', path, extensions: ext}, (received, total) => {
        downloads.set(file, {received, total});
        showDownloadProgress(file);
      }, [['files', '*']]);
      const data = reply.files && reply.files[ext];
      // Not a held file: missing, or not Base64.
      if (reply.result !== false && holder && holder.holds(data)) {
        Download.save(file, data, holder);
      } else {
        if (holder) holder.release(0);
        downloadFailure = reply.result === false && reply.error ? {file, error: String(reply.error)}
          : {file, reason: 'invalid'};
      }
    } catch (e) {
      downloadFailure = {file, reason: e.reason || 'closed'};
    } finally {
      downloads.delete(file);
      if (button()) button().disabled = false;
      showDownloadProgress(file);
      showDownloadFailure();
    }
  }

  $('recordsRefresh').addEventListener('click', refreshRecords);
  window.RecordingControl = {
    stop: stopRecording,
    get recording() { return recording; },
  };
  App.events.on('language', () => {
    updateButtons();
    showSizes();
    showDownloadFailure();
    showStopProgress();
    for (const file of downloads.keys()) showDownloadProgress(file);
    if (App.page === 'recording') refreshRecords();
  });
  App.events.on('page', (name) => { if (name === 'recording') { loadLabels(); refreshRecords(); updateButtons(); } });
  App.events.on('connected', () => { if (App.page === 'recording') { loadLabels(); refreshRecords(); } });
  updateButtons();
})();
