// The web interface in headless Chromium against the running program with the signal generator:
// the page loads without console errors, a device starts from the Devices page and its button
// turns into Stop, the traces move with their divisions, time labels and scale (automatic at
// first), a second live view makes both know that they miss samples, a recording with
// annotations is made (the focus staying on the recording buttons, the stop asked first) and its
// EDF+ file downloads and opens in MNE, Search asks before it stops a recording device and ends
// the recording properly, the device stops from its button, a refused filter value and an empty
// pass band show their reasons beside the field and a reset clears them, a clamped setting shows
// what the program holds, the mental-state page speaks of its own buttons (in Russian too), a
// silent device shows as lost and then reconnected, and the page reconnects after the program
// restarts.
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

try {
  await program.start();
  browser = await launchBrowser();
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const consoleErrors = [];
  let tolerateSocketErrors = false;
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    // While the program is down, Chromium itself logs each refused WebSocket connection.
    if (tolerateSocketErrors && /WebSocket connection to .* failed/.test(msg.text())) return;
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

  step('a clamped setting shows the value the program holds, with a note');
  await page.waitForSelector('#settingsList .field');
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
  await page.setViewportSize({width: 390, height: 800});
  await page.goto(`${httpBase}/#devices`);
  await page.waitForSelector('#connState.on');
  assert.ok(await page.isVisible('#burger'), 'no menu button at phone width');
  assert.ok(!(await page.isVisible('#nav')), 'the page links should fold into the menu');
  await page.click('#burger');
  assert.ok(await page.isVisible('a[data-page="recording"]'));
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);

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
