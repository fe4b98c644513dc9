// Mental-state page: record states 1 to the program's maximum, erase them, train and recognise,
// the recognised state live. The page asks `mentalstatestatus` every second; while the program
// answers it without success (no recogniser yet, or no device) the page says why and offers
// nothing, and it switches itself on as soon as the command answers.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  let timer = null;

  function showUnavailable(reply) {
    $('mentalPanel').hidden = true;
    $('mentalUnavailable').hidden = false;
    const reason = reply && reply.error ? reply.error : '';
    $('mentalUnavailable').textContent = App.t('The mental-state recogniser is not available.') +
      (reason ? ` (${reason})` : '');
  }

  async function act(command, args) {
    try {
      const reply = await orvex.request(command, args);
      $('mentalError').textContent = reply.result === false ? (reply.error || '') : '';
    } catch (e) { /* disconnected */ }
    poll();
  }

  // The recogniser's states by their program names.
  const modeTexts = {NotRecognizing: 'Not recognising', Recording: 'Recording a state',
    Training: 'Training', Recognizing: 'Recognising'};

  function render(s) {
    $('mentalUnavailable').hidden = true;
    $('mentalPanel').hidden = false;
    $('msMode').textContent = App.t(modeTexts[s.recognitionState] || s.recognitionState || '');
    $('msLast').textContent = s.lastState >= 1 ? String(s.lastState) : '—';
    $('msTrain').textContent = App.t(s.canBeTrained ? 'yes' : 'no');
    const recorded = new Set(s.recordedStates || []);
    const box = $('msStates');
    const max = Number(s.maxStates) || 4;
    if (box.childElementCount !== max) {
      box.textContent = '';
      for (let i = 1; i <= max; i++) {
        const card = document.createElement('div');
        card.className = 'state';
        card.innerHTML = '<strong></strong> <span class="muted"></span> <button class="rec-state"></button> <button class="secondary erase-state"></button>';
        card.querySelector('.rec-state').addEventListener('click', () => act('recordmentalstate', {index: i}));
        card.querySelector('.erase-state').addEventListener('click', () => act('erasementalstate', {index: i}));
        box.appendChild(card);
      }
    }
    [...box.children].forEach((card, i) => {
      card.querySelector('strong').textContent = App.f('State {n}', {n: i + 1});
      card.classList.toggle('current', s.lastState === i + 1);
      card.querySelector('.muted').textContent = recorded.has(i + 1) ? App.t('recorded') : App.t('not recorded');
      card.querySelector('.rec-state').textContent = App.t(recorded.has(i + 1) ? 'Record again' : 'Record');
      card.querySelector('.erase-state').textContent = App.t('Erase');
      card.querySelector('.erase-state').disabled = !recorded.has(i + 1);
    });
    $('msStart').disabled = !s.canBeTrained || s.isRecognizing;
    $('msStop').disabled = !s.isRecognizing;
    const errors = $('msErrors');
    errors.textContent = '';
    for (const text of s.trainingError || []) {
      const li = document.createElement('li');
      li.textContent = hint(text);
      errors.appendChild(li);
    }
  }

  // The recogniser's hints speak of its own window (state circles); this page has a Record
  // button on each state's card instead.
  const ownHints = {
    'Press on a state circle to start recording': 'Press "Record" on a state\'s card to record it (10 s or more).',
    'Нажмите на круг состояния, чтобы начать запись': 'Press "Record" on a state\'s card to record it (10 s or more).',
  };
  function hint(text) {
    return App.t(ownHints[text] || text);
  }

  App.events.on('language', () => { if (App.page === 'mental') poll(); });

  async function poll() {
    clearTimeout(timer);
    if (App.page !== 'mental') return;
    if (orvex.connected) {
      try {
        const reply = await orvex.request('mentalstatestatus');
        if (reply.result === true) render(reply); else showUnavailable(reply);
      } catch (e) { /* disconnected */ }
    }
    timer = setTimeout(poll, 1000);
  }

  $('msStart').addEventListener('click', () => act('startmentalstaterecognition'));
  $('msStop').addEventListener('click', () => act('stopmentalstaterecognition'));
  App.events.on('page', (name) => { if (name === 'mental') poll(); });
  App.events.on('connected', poll);
})();
