// The web interface's big downloads (files of earlier recordings, the reply to Stop), which come
// over HTTP and are cut only when nothing arrives for the idle limit.
// Against a stand-in for the program (wsstub.mjs serving the page, its WebSocket and its HTTP
// commands), with the page's clock in the test's hands and a short idle limit (?idlelimit=): a
// download that trickles in for several times the limit completes byte for byte and shows its
// progress; one that stalls for the limit is cut and says so (in Russian too); Stop shows the
// progress of its reply and reports a reply that never comes; a refused file, one without valid
// Base64, a reply that is not JSON and a body cut 1 MiB into 40 MiB each name their cause; a
// WebSocket reply cut off shows in the header until the page reconnects.
// Against the program: a 150 MiB file of the data folder downloads whole from Earlier recordings
// while busy processes load every core, and the page shows its progress meanwhile.
// Usage (inside tests/web/run-isolated.sh): node tst_webdownloads.mjs <orvex binary> <web folder>
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {Program, httpBase, launchBrowser, makeHome} from './harness.mjs';
import {HeldReply, WebSocketStub} from './wsstub.mjs';

const [binary, webFolder] = process.argv.slice(2);
if (!binary || !webFolder) {
  console.error('usage: tst_webdownloads.mjs <orvex binary> <web folder>');
  process.exit(2);
}

// Time limits bound conditions, never a pace (sanitizer builds and loaded machines are slower).
const slow = (ms) => ms * 3;
const idleLimitMs = 2000;
const home = makeHome(webFolder);
const program = new Program(binary, home);
const busy = [];
let browser = null;
let failed = false;

function step(name) {
  console.log(`--- ${name}`);
}

// What a stand-in page did wrong: errors thrown in the page. (A body cut off or aborted makes
// Chromium log a failed resource load, which is the point of those steps.)
function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return errors;
}

// The percentage a progress text shows, or -1.
function percentOf(text) {
  const m = /\((\d+) %\)/.exec(text || '');
  return m ? Number(m[1]) : -1;
}

async function standIn() {
  // One file per way of arriving; the held replies are handed out as the page asks.
  const steadyFile = crypto.randomBytes(300000);
  const envelope = (command, extra) => JSON.stringify({command, result: true, time: '2026.01.01-00.00.00.000', ...extra});
  const steady = new HeldReply(envelope('records', {path: 'steady', files: {edf: steadyFile.toString('base64')}}));
  const stalled = new HeldReply(envelope('records', {path: 'stalled', files: {edf: steadyFile.toString('base64')}}));
  const stopFile = crypto.randomBytes(120000);
  const stopSteady = new HeldReply(envelope('stoprecord', {baseName: 'stopped',
    files: [{type: 'edf', data: stopFile.toString('base64')}]}));
  const stopNever = new HeldReply(envelope('stoprecord', {baseName: 'never', files: []}));
  const stopReplies = [stopSteady, stopNever];
  let cutListing = false;
  const stub = new WebSocketStub((message) => {
    const command = String(message.command).toLowerCase();
    if (command === 'version') return {command, result: true, version: 'stub', locale: 'en_US'};
    if (command === 'currentdeviceinfo')
      return {command, result: true, currentFrequency: 250, isRecording: true, recordDuration: 3};
    if (command === 'records' && message.action !== 'get') {
      if (cutListing) return {cutAfter: 1000, of: 100000};
      return {command, result: true, files: [{path: 'long', files: ['edf', 'bdf', 'tdf', 'kvd']},
        {path: 'stalled', files: ['edf']}, {path: 'steady', files: ['edf']}]};
    }
    return {command, result: false, error: 'not in the stub'};
  }, {webFolder, http: (command, args) => {
    if (command === 'stoprecord') return stopReplies.shift();
    if (command !== 'records' || args.action !== 'get') return {command, result: false, error: 'not in the stub'};
    if (args.path === 'steady') return steady;
    if (args.path === 'stalled') return stalled;
    switch (args.extensions) {
      case 'tdf': return {command, result: false, error: 'File not found'};
      case 'kvd': return {command, result: true, files: {kvd: '*not Base64*'}};
      case 'bdf': return '{"command":"records","result":true,"files":{"bdf":"QUJD';
      default: return {cutAfter: 1 << 20, of: 40 << 20};
    }
  }});
  const port = await stub.listen();
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    step('the stand-in serves the page, its WebSocket and its HTTP commands');
    // The page's timers run on a clock the test moves: the idle limit passes when the test says,
    // whatever the machine's speed.
    await page.clock.install();
    await page.goto(`http://127.0.0.1:${port}/?wsport=${port}&idlelimit=${idleLimitMs}#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    await page.locator('#recordsList button.link[data-file="steady.edf"]').waitFor({timeout: slow(10000)});
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const fileButton = async (file) => {
      const button = page.locator(`#recordsList button.link[data-file="${file}"]`);
      await button.waitFor({timeout: slow(10000)});
      await button.click();
    };
    const progressText = (file) => page.locator(`#recordsList .progress[data-file="${file}"]`).textContent();
    const failureText = (text) => page.locator('#recordsError', {hasText: text}).waitFor({timeout: slow(10000)});

    step('a download that trickles in for longer than the idle limit completes and shows its progress');
    await fileButton('steady.edf');
    await within(steady.requested, 'the steady download');
    const pieces = 8;
    const piece = Math.ceil(steady.body.length / pieces);
    const shown = [];
    for (let i = 1; i < pieces; i++) {
      steady.send(piece);
      const percent = Math.floor(steady.sent * 100 / steady.body.length);
      await page.waitForFunction(([file, p]) => document.querySelector(`#recordsList .progress[data-file="${file}"]`)
        ?.textContent.includes(`(${p} %)`), ['steady.edf', percent], {timeout: slow(10000)});
      shown.push(await progressText('steady.edf'));
      // Less than the limit between pieces, several limits in all.
      await page.clock.runFor(idleLimitMs * 0.6);
    }
    assert.match(shown[0], /^\d+\.\d KiB of \d+\.\d KiB \(12 %\)$/, shown[0]);
    const [download] = await Promise.all([page.waitForEvent('download', {timeout: slow(10000)}), steady.send()]);
    assert.equal(download.suggestedFilename(), 'steady.edf');
    assert.ok(fs.readFileSync(await download.path()).equals(steadyFile), 'the trickled file differs');
    await page.locator('#recordsList a.download[data-file="steady.edf"]').waitFor({timeout: slow(5000)});
    assert.equal(await page.textContent('#recordsError'), '');
    assert.ok(await page.locator('#recordsList .progress[data-file="steady.edf"]').isHidden());

    step('a download that stalls for the idle limit is cut and says so');
    await fileButton('stalled.edf');
    await within(stalled.requested, 'the stalled download');
    stalled.send(Math.floor(stalled.body.length / 2));
    await page.waitForFunction(() => document.querySelector('#recordsList .progress[data-file="stalled.edf"]')
      ?.textContent.includes('(50 %)'), null, {timeout: slow(10000)});
    // In Russian the progress speaks Russian.
    await page.click('#lang');
    await page.locator('#recordsList .progress[data-file="stalled.edf"]',
      {hasText: /^\d+\.\d КиБ из \d+\.\d КиБ \(50 %\)$/}).waitFor({timeout: slow(10000)});
    await page.click('#lang');
    await page.locator('#recordsList .progress[data-file="stalled.edf"]', {hasText: /KiB of/})
      .waitFor({timeout: slow(10000)});
    await page.clock.runFor(idleLimitMs - 200);
    assert.equal(await page.textContent('#recordsError'), '', 'cut before the idle limit');
    await page.clock.runFor(400);
    await failureText('The download of stalled.edf failed: nothing arrived for 2 s.');
    await within(stalled.closed, 'the page to drop the stalled download');
    assert.ok(await page.locator('#recordsList button.link[data-file="stalled.edf"]').isEnabled());
    await page.click('#lang');
    await failureText('Не удалось скачать stalled.edf: ничего не поступало 2 с.');
    await page.click('#lang');

    step('Stop shows the progress of its reply and offers the files');
    await page.locator('#recStop:enabled').waitFor({timeout: slow(10000)});
    await page.click('#recStop');
    await page.waitForSelector('#confirmDialog[open]', {timeout: slow(10000)});
    await page.click('#confirmOk');
    await within(stopSteady.requested, 'stoprecord over HTTP');
    const stopReply = stopSteady;
    stopReply.send(Math.floor(stopReply.body.length / 3));
    await page.locator('#recProgress', {hasText: /^Receiving the files of the recording: .* \(33 %\)$/}).waitFor({timeout: slow(10000)});
    await page.clock.runFor(idleLimitMs * 0.9);
    stopReply.send(Math.floor(stopReply.body.length / 3));
    await page.locator('#recProgress', {hasText: '(66 %)'}).waitFor({timeout: slow(10000)});
    await page.clock.runFor(idleLimitMs * 0.9);
    stopReply.send();
    const edfLink = page.locator('#lastFiles a[data-type="edf"]');
    await edfLink.waitFor({timeout: slow(10000)});
    assert.equal(await page.textContent('#recProgress'), '');
    const [stopDownload] = await Promise.all([page.waitForEvent('download'), edfLink.click()]);
    assert.equal(stopDownload.suggestedFilename(), 'stopped.edf');
    assert.ok(fs.readFileSync(await stopDownload.path()).equals(stopFile), 'the file of the Stop reply differs');
    assert.ok(!stub.commands.some((m) => String(m.command).toLowerCase() === 'stoprecord'),
      'stoprecord went over the WebSocket');

    step('a reply to Stop that never comes is cut after the idle limit');
    // The stand-in still says it records: the next state poll enables Stop again.
    await page.clock.runFor(1100);
    await page.locator('#recStop:enabled').waitFor({timeout: slow(10000)});
    await page.click('#recStop');
    await page.waitForSelector('#confirmDialog[open]', {timeout: slow(10000)});
    await page.click('#confirmOk');
    await within(stopNever.requested, 'the second stoprecord');
    await page.clock.runFor(idleLimitMs + 200);
    await page.locator('#recError', {hasText: 'The reply to Stop was cut off: nothing arrived for 2 s. ' +
      'If the recording ended, its files are under Earlier recordings.'}).waitFor({timeout: slow(10000)});
    await within(stopNever.closed, 'the page to drop the stalled Stop reply');

    step('a refused file, invalid Base64, a reply that is not JSON and a cut body name their cause');
    const connections = stub.connections;
    await fileButton('long.tdf');
    await failureText('The download of long.tdf failed: File not found');
    await fileButton('long.kvd');
    await failureText('The download of long.kvd failed: the reply was not valid.');
    await fileButton('long.bdf');
    await failureText('The download of long.bdf failed: the reply was not valid.');
    await fileButton('long.edf');
    await failureText('The download of long.edf failed: the connection closed before the file arrived.');
    await page.click('#lang');
    await failureText('Не удалось скачать long.edf: соединение прервалось до получения файла.');
    await page.click('#lang');
    // Downloads leave the WebSocket alone: no reconnection.
    assert.equal(stub.connections, connections);
    assert.equal(await page.textContent('#connState'), 'Connected');

    step('a WebSocket reply cut off shows in the header until the page reconnects');
    await page.clock.resume();
    stub.accepting = false;
    cutListing = true;
    await page.click('#recordsRefresh');
    await page.waitForSelector('#connState.off', {timeout: slow(10000)});
    assert.equal(await page.textContent('#connState'), 'Connection lost while awaiting a reply: retrying…');
    await page.click('#lang');
    assert.equal(await page.textContent('#connState'), 'Соединение прервалось во время ожидания ответа: повтор…');
    await page.click('#lang');
    cutListing = false;
    stub.accepting = true;
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    assert.ok(stub.connections > connections);
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
    await stub.close();
  }
}

// Waits for `promise`, or fails naming `what` after a bound.
async function within(promise, what, ms = slow(10000)) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Processes that keep every core busy until `ms` have passed (or until they are ended).
function loadMachine(ms) {
  for (let i = 0; i < os.availableParallelism(); i++) {
    busy.push(spawn(process.execPath, ['-e', `const end = Date.now() + ${ms}; while (Date.now() < end) {}`],
      {stdio: 'ignore'}));
  }
}

function endLoad() {
  while (busy.length) busy.pop().kill('SIGKILL');
}

// Writes `size` random bytes to `file`; returns their SHA-256.
function writeRandomFile(file, size) {
  const hash = crypto.createHash('sha256');
  const out = fs.openSync(file, 'w');
  try {
    for (let left = size; left > 0;) {
      const piece = crypto.randomBytes(Math.min(left, 1 << 20));
      fs.writeSync(out, piece);
      hash.update(piece);
      left -= piece.length;
    }
  } finally {
    fs.closeSync(out);
  }
  return hash.digest('hex');
}

async function sha256Of(file) {
  const hash = crypto.createHash('sha256');
  for await (const piece of fs.createReadStream(file)) hash.update(piece);
  return hash.digest('hex');
}

async function bigFileFromProgram() {
  step('a 150 MiB file of the data folder downloads whole while the machine is loaded');
  await program.start();
  const size = 150 << 20;
  const expected = writeRandomFile(path.join(home, 'Documents/Calvarin/big.edf'), size);
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    await page.goto(`${httpBase}/#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    const button = page.locator('#recordsList button.link[data-file="big.edf"]');
    await button.waitFor({timeout: slow(10000)});
    // Every text the file's progress shows, as the page shows it.
    await page.evaluate(() => {
      window.progressSeen = [];
      new MutationObserver(() => {
        const p = document.querySelector('#recordsList .progress[data-file="big.edf"]');
        if (p && p.textContent && p.textContent !== window.progressSeen.at(-1)) window.progressSeen.push(p.textContent);
      }).observe(document.getElementById('recordsList'), {subtree: true, childList: true, characterData: true});
    });
    loadMachine(slow(60000));
    const started = Date.now();
    const [download] = await Promise.all([page.waitForEvent('download', {timeout: slow(60000)}), button.click()]);
    const file = await download.path();
    const seconds = (Date.now() - started) / 1000;
    endLoad();
    assert.equal(fs.statSync(file).size, size);
    assert.equal(await sha256Of(file), expected, 'the downloaded file differs from the one in the data folder');
    const seen = await page.evaluate(() => window.progressSeen);
    console.log(`150 MiB in ${seconds.toFixed(1)} s under load; ${seen.length} progress texts, e.g. ${seen[Math.floor(seen.length / 2)]}`);
    // The reply is the file in Base64 (4/3 of it) in its envelope: shown with its full size, and
    // passing through the middle.
    const partial = seen.filter((t) => percentOf(t) > 0 && percentOf(t) < 100);
    assert.ok(partial.length >= 2, JSON.stringify(seen));
    assert.match(partial[0], /^\d+\.\d MiB of 200\.0 MiB \(\d+ %\)$/);
    assert.equal(await page.textContent('#recordsError'), '');
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    endLoad();
    await context.close();
  }
}

try {
  browser = await launchBrowser();
  await standIn();
  await bigFileFromProgram();
  console.log('PASS');
} catch (error) {
  failed = true;
  console.error('FAIL:', error);
  console.error('program output (end):\n', program.output.slice(-4000));
} finally {
  endLoad();
  if (browser) await browser.close();
  await program.stop();
  fs.rmSync(home, {recursive: true, force: true});
}
process.exit(failed ? 1 : 0);
