// The web interface in headless Chromium against the running program with the signal generator:
// the page loads without console errors, a device starts from the Devices page and its button
// turns into Stop, the traces move with their divisions, time labels and scale (automatic at
// first), a second live view makes both know that they miss samples, a recording with
// annotations is made (the focus staying on the recording buttons, the stop asked first) and its
// EDF+ file downloads and opens in MNE, Search asks before it stops a recording device and ends
// the recording properly, the device stops from its button, a refused filter value and an empty
// pass band show their reasons beside the field and a reset clears them, a clamped setting shows
// what the program holds, the mental-state page speaks of its own buttons (in Russian too), a
// silent device shows as lost and then reconnected, the page reconnects after the program
// restarts, the filter and setting fields follow values changed elsewhere (but not one the user is
// editing), no English is left when the page speaks Russian, and at phone width the live view's
// side panel and channel list fit. The downloads' failures and progress: tst_webdownloads.mjs.
// The program runs in English; the Russian pages use the page's own texts.
// Usage (inside tests/web/run-isolated.sh): node tst_webinterface.mjs <orvex binary> <web folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {Program, channelNames, httpBase, launchBrowser, makeHome, python, waitUntil} from './harness.mjs';

const [binary, webFolder] = process.argv.slice(2);
if (!binary || !webFolder) {
  console.error('usage: tst_webinterface.mjs <orvex binary> <web folder>');
  process.exit(2);
}

const home = makeHome(webFolder, {channels: channelNames(8), rate: 250, signal: 'DoubleSine'});
const program = new Program(binary, home);
let browser = null;
let failed = false;
// Every time limit is a bound on a condition, never a pace: on a loaded machine (sanitizer
// builds, oversubscribed CPUs) the same steps take longer without being wrong.
const slow = (ms) => ms * 3;

function step(name) {
  console.log(`--- ${name}`);
}

// Answers the page's question (the confirmation dialog) and returns its text.
async function answer(page, yes) {
  await page.waitForSelector('#confirmDialog[open]', {timeout: slow(10000)});
  const text = await page.textContent('#confirmText');
  await page.click(yes ? '#confirmOk' : '#confirmCancel');
  await page.waitForSelector('#confirmDialog:not([open])', {state: 'attached'});
  return text;
}

async function focusedId(page) {
  return page.evaluate(() => document.activeElement && document.activeElement.id);
}

// Waits until the program's own state matches: device started or not, recording or not.
async function programState(what, started, recording) {
  await waitUntil(what, async () => {
    const info = await program.command('currentdeviceinfo');
    return info.result === started && info.isRecording === recording;
  }, slow(15000));
}

async function canvasHash(page) {
  return page.evaluate(() => {
    const c = document.getElementById('traces');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    for (let i = 0; i < data.length; i += 4) h = (h * 31 + data[i] + data[i + 1] * 7 + data[i + 2] * 13) | 0;
    return h;
  });
}

// Latin words left in what the page shows (texts, aria-labels, titles and placeholders of the
// elements on screen, and the live view's canvases), apart from the allowed ones: the formats'
// names, the other language's own name, the program's and the system's names, and the data the
// page shows as it is (device and channel names, typed labels and annotations, file names, key
// names).
const allowedWords = ['EDF', 'BDF', 'TDF', 'KVD', 'English', 'Orvex', 'Windows'];
async function englishLeft(page, data) {
  return page.evaluate(({allowed, data}) => {
    const texts = [document.title];
    const shown = (element) => element.checkVisibility({checkVisibilityCSS: true});
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode())
      if (!node.parentElement.closest('script, style, kbd') && shown(node.parentElement)) texts.push(node.nodeValue);
    for (const attribute of ['aria-label', 'title', 'placeholder', 'alt'])
      for (const element of document.querySelectorAll(`[${attribute}]`))
        if (shown(element)) texts.push(element.getAttribute(attribute));
    if (App.page === 'live') {
      texts.push(window.orvexLive.view.drawn.scaleText, ...window.orvexLive.view.drawn.timeLabels);
      for (const plot of Object.values(Plots.drawn)) texts.push(...plot);
    }
    const left = new Set();
    for (let text of texts) {
      for (const item of data) text = text.split(item).join(' ');
      text = text.replace(/[\w.\-/]*\d[\w.\-/]*\.(edf|bdf|tdf|kvd|log|spectrum)\b/g, ' ').replace(/\bKey_\w+/g, ' ');
      for (const word of text.match(/[A-Za-z]+/g) || []) if (!allowed.includes(word)) left.add(word);
    }
    return [...left];
  }, {allowed: allowedWords, data});
}

try {
  await program.start();
  browser = await launchBrowser();
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const consoleErrors = [];
  let tolerateSocketErrors = false;
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    // While the program is down, Chromium itself logs each refused WebSocket connection, and the
    // refused load of the page's question whether the program refuses this page.
    if (tolerateSocketErrors && /WebSocket connection to .* failed|Failed to load resource: net::ERR_CONNECTION_REFUSED/
      .test(msg.text())) return;
    consoleErrors.push(msg.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(`page error: ${error.message}`));

  step('the page loads from the program without console errors');
  await page.goto(`${httpBase}/?mode=noburger`);
  await page.waitForSelector('#connState.on', {timeout: slow(10000)});
  assert.equal(await page.title(), 'Orvex');
  for (const file of ['orvex.js', 'notifyObject.js', 'favicon.ico', 'css/orvex.css', 'js/traces.js']) {
    const reply = await fetch(`${httpBase}/${file}`);
    assert.equal(reply.status, 200, file);
  }

  // The program's window collects the page's messages through grabMessages.
  await page.click('#toService');
  assert.equal(await page.evaluate(() => grabMessages()), '["swipeLeft"]');
  assert.equal(await page.evaluate(() => grabMessages()), '[]');

  step('a device starts from the Devices page');
  const startButton = page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'}).locator('button.start-device');
  await startButton.waitFor({timeout: slow(20000)});
  await startButton.click();
  await page.waitForSelector('#curState.state-running', {timeout: slow(15000)});
  assert.match(await page.textContent('#curRate'), /250/);
  assert.match(await page.textContent('#devState'), /GeneratorDevice/);
  // The running device's row offers Stop and names its state.
  const generatorRow = page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'});
  await generatorRow.locator('button.stop-device').waitFor({timeout: slow(10000)});
  assert.equal(await generatorRow.locator('button.start-device').count(), 0);
  assert.match(await generatorRow.locator('.device-state').textContent(), /running/);

  step('the traces move');
  await page.click('a[data-page="live"]');
  await page.waitForFunction(() => window.orvexLive.feedStats.samples > 0, null, {timeout: slow(10000)});
  const first = await canvasHash(page);
  await waitUntil('the trace canvas to change', async () => (await canvasHash(page)) !== first,
    slow(10000));
  await page.waitForFunction(() => document.querySelectorAll('#chanToggles input').length === 8);

  step('the live view draws divisions, time labels and its scale, chosen from the signal');
  // Two sines of 40 µV each: the automatic scale must hold their sum inside a lane.
  await page.waitForFunction(() => {
    const v = window.orvexLive.view;
    return v.autoScale && v.drawn.timeLabels.length >= 2 && v.total >= v.rate * 2;
  }, null, {timeout: slow(20000)});
  await page.waitForFunction(() => {
    const v = window.orvexLive.view;
    return 80 / v.uvPerDiv <= (v.drawn.laneH / 2) / v.drawn.divPx;
  }, null, {timeout: slow(20000)});
  const drawn = await page.evaluate(() => {
    const v = window.orvexLive.view;
    return {...v.drawn, uvPerDiv: v.uvPerDiv, auto: document.querySelector('#scaleSel option').textContent};
  });
  assert.ok(drawn.divisionLines > 0, JSON.stringify(drawn));
  assert.equal(drawn.scaleText, `${drawn.uvPerDiv} µV`);
  assert.equal(drawn.auto, `Auto (${drawn.uvPerDiv})`);
  for (const label of drawn.timeLabels) assert.match(label, /^\d+:\d\d$/);
  // The scale bar and the labels are really on the canvas: light pixels in the strip below the
  // traces, under the channel names and under the time axis.
  const strip = await page.evaluate(() => {
    const c = document.getElementById('traces');
    const dpr = window.devicePixelRatio || 1;
    const light = (x, y, w, h) => {
      const d = c.getContext('2d').getImageData(x, y, w, h).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 150 && d[i + 1] > 150 && d[i + 2] > 150) n++;
      return n;
    };
    const top = c.height - Math.round(26 * dpr);
    return {bar: light(0, top, Math.round(64 * dpr), c.height - top),
      axis: light(Math.round(64 * dpr), top, c.width - Math.round(64 * dpr), c.height - top)};
  });
  assert.ok(strip.bar > 10 && strip.axis > 10, JSON.stringify(strip));
  // The spectrum and index plots name their axes' units.
  await page.waitForFunction(() => Plots.drawn.spectrum.includes('µV') &&
    Plots.drawn.spectrum.some((t) => / Hz$/.test(t)) && Plots.drawn.history.includes('0 s') &&
    Plots.drawn.history.includes('%'), null, {timeout: slow(10000)});
  assert.equal(await page.locator('#winSel option:checked').textContent(), '10 s');
  await page.selectOption('#winSel', '5');
  await page.selectOption('#scaleSel', '20');
  await page.waitForFunction(() => window.orvexLive.view.drawn.scaleText === '20 µV');
  assert.equal(await page.evaluate(() => window.orvexLive.view.autoScale), false);
  await page.click('details.channels summary');
  await page.locator('#chanToggles input').nth(1).uncheck();
  await page.click('details.channels summary');
  assert.ok(await page.evaluate(() => window.orvexLive.view.hidden.has(1)));

  step('two live views both know that they share the samples');
  const otherView = await context.newPage();
  await otherView.goto(`${httpBase}/#live`);
  // The grab hands each sample to one view only: at least one of them gets half or less. The
  // note may come and go as the shares change, so it is read in the same step that finds it.
  const sharePattern = /receives only \d+ % of the samples/;
  let shareText = '';
  await waitUntil('a view to report missing samples', async () => {
    for (const view of [page, otherView]) {
      const text = (await view.isVisible('#liveShare')) ? await view.textContent('#liveShare') : '';
      if (sharePattern.test(text)) {
        shareText = text;
        return true;
      }
    }
    return false;
  }, slow(30000));
  assert.match(shareText, sharePattern);
  await otherView.close();
  await page.waitForSelector('#liveShare', {state: 'hidden', timeout: slow(30000)});

  step('a recording with annotations; its EDF+ file downloads and opens');
  await page.click('a[data-page="recording"]');
  // The program keeps its RecordLabels setting to itself; the page's own labels stand in.
  await page.click('details.label-editor summary');
  await page.fill('#labelText', 'Blink;Key_B\nEyes closed;Key_E');
  await page.click('#labelSave');
  await page.waitForSelector('#labelKeys button');
  await page.click('#recStart');
  await page.waitForSelector('#recState:not([hidden])', {timeout: slow(10000)});
  // The focus moves on from the now disabled Start to Stop, not to the page body.
  await page.waitForFunction(() => document.activeElement.id === 'recStop', null, {timeout: slow(10000)});
  await page.fill('#annText', 'stimulus on');
  await page.press('#annText', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#annList li').length === 1);
  await page.locator('#recClock').click();          // the focus leaves the text field
  await page.keyboard.press('b');
  await page.waitForFunction(() => document.querySelectorAll('#annList li').length === 2);
  await waitUntil('two seconds of recording', async () => /00:00:0[2-9]/.test(await page.textContent('#recClock')), slow(15000));
  await page.click('#recStop');
  assert.match(await answer(page, false), /End the recording\?/);
  await programState('the recording to go on after Cancel', true, true);
  assert.equal(await focusedId(page), 'recStop');
  await page.keyboard.press('Enter');
  await answer(page, true);
  await page.waitForFunction(() => document.activeElement.id === 'recStart', null, {timeout: slow(10000)});
  const edfLink = page.locator('#lastFiles a[data-type="edf"]');
  await edfLink.waitFor({timeout: slow(15000)});
  const [download] = await Promise.all([page.waitForEvent('download'), edfLink.click()]);
  const edfPath = path.join(home, 'downloaded.edf');
  await download.saveAs(edfPath);
  assert.match(download.suggestedFilename(), /\.edf$/);
  const mne = JSON.parse(python(`
import json, sys, mne
raw = mne.io.read_raw_edf(sys.argv[1], preload=False, verbose='ERROR')
print(json.dumps({'channels': len(raw.ch_names), 'seconds': raw.n_times / raw.info['sfreq'],
                  'rate': raw.info['sfreq'], 'annotations': list(raw.annotations.description)}))
`, edfPath));
  assert.equal(mne.channels, 8);
  assert.equal(mne.rate, 250);
  assert.ok(mne.seconds >= 1, `recording of ${mne.seconds} s`);
  assert.ok(mne.annotations.includes('stimulus on'), JSON.stringify(mne.annotations));
  assert.ok(mne.annotations.includes('Blink'), JSON.stringify(mne.annotations));
  await page.waitForSelector('#recordsList button.link');

  step('in Russian no English is left on any page');
  await page.click('#lang');
  const shown = [...channelNames(8), 'Blink', 'Eyes closed', 'stimulus on',
    ...((await program.command('listdevices')).devices || []).map((d) => d.name)];
  const pageReady = {
    devices: () => page.locator('#deviceRows td', {hasText: 'Виртуальное'}).first().waitFor({timeout: slow(10000)}),
    live: () => page.waitForFunction(() => window.orvexLive.view.drawn.scaleText.endsWith(' мкВ') &&
      Plots.drawn.spectrum.some((t) => / Гц$/.test(t)) && Plots.drawn.rhythms.includes('α альфа') &&
      Plots.drawn.history.includes('0 с'),
    null, {timeout: slow(10000)}),
    recording: () => page.locator('#recordsList button.link', {hasText: 'EDF'}).first().waitFor({timeout: slow(10000)}),
    filters: () => page.locator('#settingsList h3', {hasText: 'Обработка данных'}).first().waitFor({timeout: slow(10000)}),
    mental: () => page.waitForFunction(() => !document.getElementById('mentalPanel').hidden &&
      document.getElementById('msMode').textContent !== '—', null, {timeout: slow(10000)}),
  };
  const leftOver = [];
  for (const [name, ready] of Object.entries(pageReady)) {
    await page.click(`a[data-page="${name}"]`);
    await ready();
    for (const word of await englishLeft(page, shown)) leftOver.push(`${name}: ${word}`);
  }
  assert.deepEqual(leftOver, []);
  // The settings stand under one heading per category.
  const headings = await page.locator('#settingsList h3').allTextContents();
  assert.deepEqual(headings, [...new Set(headings)]);
  await page.click('#lang');
  await page.click('a[data-page="recording"]');

  step('Search asks before it stops the device, and ends a running recording properly');
  await page.click('#recStart');
  await programState('a recording', true, true);
  await page.click('a[data-page="devices"]');
  await page.click('#searchStart');
  assert.match(await answer(page, false), /stops the running device GeneratorDevice and ends the recording/);
  await programState('device and recording to go on after Cancel', true, true);
  await page.click('#searchStart');
  await answer(page, true);
  await programState('the device and the recording to stop', false, false);
  await page.waitForSelector('#curState.state-stopped', {timeout: slow(10000)});
  await page.click('a[data-page="recording"]');
  await page.locator('#lastFiles a[data-type="edf"]').waitFor({timeout: slow(15000)});

  step('the running device stops from its button');
  await page.click('a[data-page="devices"]');
  await page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'}).locator('button.start-device').click();
  await page.waitForSelector('#curState.state-running', {timeout: slow(15000)});
  const stopButton = page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'}).locator('button.stop-device');
  await stopButton.click();
  assert.match(await answer(page, true), /Stop the device GeneratorDevice\?/);
  await programState('the device to stop', false, false);
  await page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'}).locator('button.start-device').click();
  await page.waitForSelector('#curState.state-running', {timeout: slow(15000)});

  step('a refused filter value shows the program\'s error');
  await page.click('a[data-page="filters"]');
  await page.waitForFunction(() => document.getElementById('f-HPF').value !== '');
  await page.fill('#f-HPF', '500');
  await page.press('#f-HPF', 'Enter');
  const hpfError = page.locator('[data-filter="HPF"] .error');
  await hpfError.filter({hasText: 'Filter value should be between 0 (off) and 100 Hz'}).waitFor({timeout: slow(5000)});
  assert.equal(await hpfError.textContent(), "Filter value should be between 0 (off) and 100 Hz, '500' given");
  await page.fill('#f-LPF', '30');
  await page.click('[data-filter="LPF"] button');
  await waitUntil('LPF 30 in the program', async () => (await program.command('getfilters')).LPF === 30, slow(5000));
  assert.equal(await page.locator('[data-filter="LPF"] .error').textContent(), '');

  step('a high-pass cut-off at or above the low-pass one is refused with its reason');
  await page.fill('#f-HPF', '45');
  await page.press('#f-HPF', 'Enter');
  await hpfError.filter({hasText: 'must stay below the low-pass filter (30 Hz)'}).waitFor({timeout: slow(5000)});
  assert.equal((await program.command('getfilters')).HPF, 2);
  // The program refuses it too, whoever asks.
  assert.equal((await program.command('sethpf', {value: '45'})).result, false);

  step('a reset clears the marks and shows the defaults');
  await page.click('#filtersReset');
  await page.waitForFunction(() => document.getElementById('f-LPF').value === '40' &&
    !document.querySelector('#filterForm .field.invalid'), null, {timeout: slow(5000)});
  assert.equal(await page.locator('#filterForm .error:not(:empty)').count(), 0);

  step('the open page follows values changed elsewhere, but not a field being edited');
  await page.waitForSelector('#settingsList .field');
  const amplitudeInput = '#settingsList [data-key="GeneratorAmplitude"] input';
  const frequencyInput = '#settingsList [data-key="GeneratorBaseFrequency"] input';
  const fieldValues = () => page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('#page-filters input')].map((i) => [i.id, i.value])));
  await program.command('setlpf', {value: '33'});
  await program.command('sethpf', {value: '3'});
  await program.command('setsettings', {type: 'VirtualDevices', key: 'GeneratorAmplitude', value: '123'});
  await page.waitForFunction((amp) => document.getElementById('f-LPF').value === '33' &&
    document.getElementById('f-HPF').value === '3' && document.querySelector(amp).value === '123',
  amplitudeInput, {timeout: slow(10000)});
  // Typed and left without Apply (LPF), typed with the focus still there (BSF, a setting): the
  // program's new values wait; the fields changed in the same round show theirs.
  await page.fill('#f-LPF', '35');
  await page.fill('#f-BSF', '45');
  await program.command('setlpf', {value: '38'});
  await program.command('setbsf', {value: '60'});
  await program.command('sethpf', {value: '4'});
  await page.waitForFunction(() => document.getElementById('f-HPF').value === '4', null, {timeout: slow(10000)});
  const values = await fieldValues();
  assert.equal(values['f-LPF'], '35');
  assert.equal(values['f-BSF'], '45');
  await page.fill(amplitudeInput, '77');
  await program.command('setsettings', {type: 'VirtualDevices', key: 'GeneratorAmplitude', value: '124'});
  await program.command('setsettings', {type: 'VirtualDevices', key: 'GeneratorBaseFrequency', value: '11'});
  await page.waitForFunction((freq) => document.querySelector(freq).value === '11', frequencyInput,
    {timeout: slow(10000)});
  assert.equal(await page.inputValue(amplitudeInput), '77');
  // Leaving the field applies what was typed.
  await page.press(amplitudeInput, 'Tab');
  await waitUntil('amplitude 77 in the program', async () => {
    const all = await program.command('getallsettings');
    return (all.virtualDeviceSettings || []).some((x) => x.name === 'GeneratorAmplitude' && x.value === 77);
  }, slow(10000));
  await page.click('#filtersReset');
  await page.waitForFunction(() => document.getElementById('f-LPF').value === '40' &&
    document.getElementById('f-BSF').value === '50', null, {timeout: slow(5000)});

  step('a clamped setting shows the value the program holds, with a note');
  // The filter card is the one place for the filter values.
  for (const key of ['LPF', 'HPF', 'BSF', 'BSF2'])
    assert.equal(await page.locator(`#settingsList [data-key="${key}"]`).count(), 0, key);
  const amplitude = page.locator('#settingsList [data-key="GeneratorAmplitude"]');
  await amplitude.locator('input').fill('-3');
  await amplitude.locator('input').press('Tab');
  await amplitude.locator('.note').filter({hasText: 'The program holds 1: -3 is outside 1'}).waitFor({timeout: slow(10000)});
  assert.equal(await amplitude.locator('input').inputValue(), '1');
  assert.equal(await amplitude.locator('.error').textContent(), '');
  // In Russian the list speaks Russian although the program runs in English.
  await page.click('#lang');
  await amplitude.locator('label', {hasText: 'Амплитуда генератора'}).waitFor({timeout: slow(10000)});
  await page.locator('#settingsList h3', {hasText: 'Виртуальные устройства'}).first().waitFor();
  await page.click('#lang');
  await amplitude.locator('label', {hasText: 'Generator amplitude'}).waitFor({timeout: slow(10000)});

  step('the mental-state page shows the recogniser with its states');
  await page.click('a[data-page="mental"]');
  await page.waitForSelector('#mentalPanel:not([hidden])');
  assert.equal(await page.locator('#msStates .state').count(),
    (await program.command('mentalstatestatus')).maxStates);
  // Its hint names the page's own Record buttons, not circles, and the page speaks Russian whole.
  await page.locator('#msErrors li', {hasText: 'Press "Record" on a state'}).waitFor({timeout: slow(10000)});
  assert.equal(await page.textContent('#msMode'), 'Not recognising');
  assert.equal(await page.locator('#msErrors li', {hasText: 'circle'}).count(), 0);
  await page.click('#lang');
  await page.locator('#msStates .state strong').first().filter({hasText: 'Состояние 1'}).waitFor({timeout: slow(5000)});
  await page.locator('#msErrors li', {hasText: 'Нажмите «Записать»'}).waitFor({timeout: slow(5000)});
  await page.click('#lang');
  await page.locator('#msStates .state strong').first().filter({hasText: 'State 1'}).waitFor({timeout: slow(5000)});

  step('a device that stops sending is shown as lost or stopped, and starts again');
  // The generator left without channel names has nothing to send: the program restarts it
  // through the engine, which cannot start a device without channels.
  await page.click('a[data-page="devices"]');
  const silence = await program.command('setsettings', {type: 'VirtualDevices', key: 'GeneratorChannelNames', value: ''});
  assert.equal(silence.result, true);
  await page.waitForSelector('#curState.state-lost, #curState.state-stopped', {timeout: slow(10000)});
  await program.command('setsettings', {type: 'VirtualDevices', key: 'GeneratorChannelNames',
    value: channelNames(8).join(',')});
  const restart = page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'}).locator('button.start-device');
  await restart.waitFor({timeout: slow(10000)});
  await restart.click();
  await page.waitForSelector('#curState.state-running, #curState.state-reconnected', {timeout: slow(15000)});

  step('the page survives a restart of the program');
  tolerateSocketErrors = true;
  const outcome = await program.stop();
  assert.ok(outcome, 'the program did not end on SIGTERM');
  await page.waitForSelector('#connState.off', {timeout: slow(10000)});
  await program.start();
  await page.waitForSelector('#connState.on', {timeout: slow(15000)});
  tolerateSocketErrors = false;
  const again = page.locator('#deviceRows tr', {hasText: 'GeneratorDevice'}).locator('button.start-device');
  await again.waitFor({timeout: slow(20000)});
  await again.click();
  await page.waitForSelector('#curState.state-running', {timeout: slow(15000)});
  await page.click('a[data-page="live"]');
  const samplesBefore = await page.evaluate(() => window.orvexLive.feedStats.samples);
  await page.waitForFunction((n) => window.orvexLive.feedStats.samples > n, samplesBefore, {timeout: slow(10000)});

  step('phone width');
  await page.setViewportSize({width: 390, height: 844});
  await page.goto(`${httpBase}/#devices`);
  await page.waitForSelector('#connState.on');
  assert.ok(await page.isVisible('#burger'), 'no menu button at phone width');
  assert.ok(!(await page.isVisible('#nav')), 'the page links should fold into the menu');
  await page.click('#burger');
  assert.ok(await page.isVisible('a[data-page="recording"]'));
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);

  step('phone width: the live view\'s side panel below the traces, the channel list on screen');
  await page.click('a[data-page="live"]');
  await page.waitForFunction(() => document.querySelectorAll('#chanToggles input').length === 8 &&
    Plots.drawn.spectrum.length && Plots.drawn.history.length, null, {timeout: slow(15000)});
  // The side panel takes the height of its content (the page scrolls), not a box of its own.
  const side = await page.evaluate(() => {
    const box = document.querySelector('.side');
    const traces = document.getElementById('traces').getBoundingClientRect();
    const rect = box.getBoundingClientRect();
    return {client: box.clientHeight, scroll: box.scrollHeight, top: rect.top, tracesBottom: traces.bottom,
      history: document.getElementById('history').getBoundingClientRect().bottom, bottom: rect.bottom};
  });
  assert.ok(side.scroll <= side.client + 1 && side.client >= 300, JSON.stringify(side));
  assert.ok(side.top >= side.tracesBottom && side.history <= side.bottom + 1, JSON.stringify(side));
  await page.click('details.channels summary');
  const popup = await page.evaluate(() => {
    const labels = [...document.querySelectorAll('#chanToggles label')].map((l) => l.getBoundingClientRect());
    const r = document.getElementById('chanToggles').getBoundingClientRect();
    return {left: r.left, right: r.right, width: window.innerWidth,
      labelsRight: Math.max(...labels.map((l) => l.right)), labelsLeft: Math.min(...labels.map((l) => l.left)),
      pageWide: document.documentElement.scrollWidth, mainWide: document.querySelector('main').scrollWidth -
        document.querySelector('main').clientWidth};
  });
  assert.ok(popup.left >= 0 && popup.right <= popup.width && popup.labelsLeft >= 0 &&
    popup.labelsRight <= popup.width && popup.pageWide <= popup.width && popup.mainWide <= 0, JSON.stringify(popup));
  await page.click('details.channels summary');

  assert.deepEqual(consoleErrors, [], 'console errors');
  console.log('PASS');
} catch (error) {
  failed = true;
  console.error('FAIL:', error);
  console.error('program output (end):\n', program.output.slice(-4000));
} finally {
  if (browser) await browser.close();
  await program.stop();
  fs.rmSync(home, {recursive: true, force: true});
}
process.exit(failed ? 1 : 0);
