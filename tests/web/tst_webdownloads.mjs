// The web interface's big downloads (files of earlier recordings, the reply to Stop), which come
// over HTTP and are cut only when nothing arrives for the idle limit.
// Against a stand-in for the program (wsstub.mjs serving the page, its WebSocket and its HTTP
// commands), with the page's clock in the test's hands and a short idle limit (?idlelimit=): a
// download that trickles in for several times the limit completes byte for byte and shows its
// progress, its button staying, its file held for the save's margin and then gone from the
// browser; one that stalls for the limit is cut and says so (in Russian too); Stop shows the
// progress of its reply, offers its files as links usable again and again, lets them go when the
// next Stop's files or Start replace them, and reports a reply that never comes; a refused file,
// one without valid Base64, a reply that is not JSON and a body cut 1 MiB into 40 MiB each name
// their cause; a WebSocket reply cut off shows in the header until the page reconnects.
// A file whose Base64 is longer than a browser string can be (390 MiB, made as it is sent)
// downloads whole.
// Against the program: a 150 MiB file of the data folder downloads whole from Earlier recordings
// while busy processes load every core, and the page shows its progress in the file's own size
// meanwhile; three downloads of it in a row are whole and leave the browser's memory where it
// was within 15 s of the last save, with no garbage collection forced; a page opened under the
// machine's host name connects and downloads, one opened under a name that is not this
// machine's says that the program refuses it and where the page works; the live view keeps its
// frame and sample rates while a download runs and does not freeze when it ends.
// Usage (inside tests/web/run-isolated.sh): node tst_webdownloads.mjs <orvex binary> <web folder>
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {Program, httpBase, launchBrowser, makeHome, sleep, waitUntil} from './harness.mjs';
import {GeneratedReply, HeldReply, WebSocketStub} from './wsstub.mjs';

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

const begun = Date.now();
function step(name) {
  console.log(`--- ${((Date.now() - begun) / 1000).toFixed(1)} s: ${name}`);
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

// How much of the file whose Base64 stands at `at` in `body` has come once `sent` bytes of the
// body were sent, in percent (what the page's progress tells, give or take one).
function filePercent(body, at, length, sent) {
  return Math.max(0, Math.min(length, sent - at)) * 100 / length;
}

// Every text a progress element shows, as the page shows it: window.progressSeen[file].
async function watchProgress(page, selector, file) {
  await page.evaluate(([selector, file]) => {
    window.progressSeen = window.progressSeen || {};
    const seen = window.progressSeen[file] = [];
    const record = () => {
      const p = document.querySelector(selector);
      if (p && p.textContent && p.textContent !== seen.at(-1)) seen.push(p.textContent);
    };
    new MutationObserver(record).observe(document.body, {subtree: true, childList: true, characterData: true});
  }, [selector, file]);
}

// How many Blobs the browser holds, of every page: chrome://blob-internals lists each with its
// "Refcount". A file the page let go of leaves this list at once, whatever the garbage collector
// does; one the page still references (or a worker of the page, or a download) stays on it.
async function browserBlobs(context) {
  const page = await context.newPage();
  try {
    await page.goto('chrome://blob-internals');
    const text = await page.textContent('body');
    const count = (text.match(/Refcount:/g) || []).length;
    assert.ok(count > 0 || /No available blob data/.test(text), `chrome://blob-internals shows ${text.slice(0, 200)}`);
    return count;
  } finally {
    await page.close();
  }
}

// Waits until the page runs `count` workers (each download's worker holds its reply's files).
async function workersBecome(page, count, what) {
  await waitUntil(`${what} (${page.workers().length} workers)`, () => page.workers().length === count, slow(10000));
}

// The SHA-256 of what the page's object URL `url` gives now, or null when it gives nothing (the
// URL is gone with the worker that made it). Read by another page of the same origin, which
// closes after: a page that read a Blob holds it until its own garbage is collected.
async function objectUrlSha256(page, url) {
  const reader = await page.context().newPage();
  await reader.goto(new URL('/notifyObject.js', page.url()).href);
  try {
    return await objectUrlSha256In(reader, url);
  } finally {
    await reader.close();
  }
}

async function objectUrlSha256In(page, url) {
  return page.evaluate(async (url) => {
    try {
      const bytes = await (await fetch(url)).arrayBuffer();
      return [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
        .map((b) => b.toString(16).padStart(2, '0')).join('');
    } catch (e) {
      return null;
    }
  }, url);
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The resident memory of the browser's own process (Chromium keeps the Blobs there), in MiB. The
// isolated run's processes are this test's alone.
function browserMemoryMiB() {
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let argv;
    try {
      argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch (e) {
      continue;
    }
    if (path.basename(argv[0]) !== 'chromium' || argv.some((a) => a.startsWith('--type='))) continue;
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) / 1024;
  }
  throw new Error("the browser's process was not found");
}

// The page's reader of big replies (js/replyreader.js) in node: each reply, cut into pieces at
// every place, reads as JSON.parse reads it, its files' Base64 as atob takes it (a Blob of the
// bytes, or null), and what is not one JSON object is refused.
async function replyReader() {
  step('the reply reader reads a reply cut anywhere as JSON.parse and atob read it whole');
  const ReplyReader = createRequire(import.meta.url)(path.resolve(webFolder, 'js/replyreader.js'));
  const read = (text, cuts, files) => {
    const reader = new ReplyReader({files, pieceBytes: 16});
    const bytes = Buffer.from(text, 'utf8');
    let from = 0;
    for (const cut of [...cuts, bytes.length]) {
      reader.push(bytes.subarray(from, cut));
      from = cut;
    }
    return reader.end();
  };
  // Blobs as {base64} (of their bytes) to compare; keys such as "__proto__" stay own keys.
  const plain = async (value) => {
    if (value instanceof Blob) return {base64: Buffer.from(await value.arrayBuffer()).toString('base64')};
    if (Array.isArray(value)) return Promise.all(value.map(plain));
    if (value && typeof value === 'object')
      return Object.fromEntries(await Promise.all(Object.entries(value).map(async ([k, v]) => [k, await plain(v)])));
    return value;
  };
  const expected = (value, files, at = []) => {
    const isFile = files.some((p) => p.length === at.length && p.every((name, i) => name === '*' || name === String(at[i])));
    if (isFile && typeof value === 'string') {
      try {
        return {base64: Buffer.from(atob(value), 'latin1').toString('base64')};
      } catch (e) {
        return null;
      }
    }
    if (Array.isArray(value)) return value.map((v, i) => expected(v, files, [...at, i]));
    if (value && typeof value === 'object')
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expected(v, files, [...at, k])]));
    return value;
  };
  const replies = [
    ['{"command":"records","result":true,"files":{"edf":"QUJDREVGR0hJSktM","kvd":"QUI=","log":"QQ",' +
      '"one":"A","pad":"AB=","spaces":" Q U J D ","slash":"QU\\/D","unicode":"\\u0051UJD","empty":"",' +
      '"quote":"QUJD\\"","nl":"QUJD\\n","n":5,"late":"QUJD=QUJD","many":"QUJD===="}}', [['files', '*']]],
    ['{"a":[1,-2.5e3,true,false,null,{"b":"c\\n\\u00e9\\ud83d\\ude00 Привет"}],"files":[{"type":"edf","data":"AAEC/+/+"},' +
      '{"type":"log","data":"*not Base64*"}],"__proto__":{"x":1}}', [['files', '*', 'data']]],
    ['\ufeff  {"k" : "v" , "e":{}, "l":[] }  ', []],
  ];
  for (const [text, files] of replies) {
    const want = JSON.stringify(expected(JSON.parse(text.replace(/^\ufeff/, '')), files));
    const length = Buffer.byteLength(text);
    // One cut at every place, and pieces of one to three bytes from there.
    for (let a = 0; a <= length; a++) {
      for (const cuts of [[a], [a, a + 1], [a, a + 1, a + 2], [a, a + 2, a + 5], [a, a + 3]]) {
        const got = JSON.stringify(await plain(read(text, cuts.filter((c) => c <= length), files)));
        assert.equal(got, want, `${text} cut at ${cuts}`);
      }
    }
  }
  for (const text of ['{"a":1,}', '[1]', '"text"', '{"a":01}', '{"a":"x\ny"}', '{"a" 1}', '{"a":1}x',
    '{"a":tru}', '{"a":', '', '{"a":"\\x"}', '{"a":[1,]}', '{"files":{"edf":"QUJD}}',
    '{"files":{"edf":"QU\nJD"}}', '{"files":{"edf":"QU\tJD"}}']) {
    assert.throws(() => read(text, [], [['files', '*']]), (e) => e.reason === 'invalid', JSON.stringify(text));
  }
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
  const laterFiles = [crypto.randomBytes(50000), crypto.randomBytes(70000)];
  const stopLater = new HeldReply(envelope('stoprecord', {baseName: 'later',
    files: [{type: 'edf', data: laterFiles[0].toString('base64')}, {type: 'log', data: laterFiles[1].toString('base64')}]}));
  const stopReplies = [stopSteady, stopNever, stopLater];
  // The stand-in records until the test says otherwise.
  let recording = true;
  // A file whose Base64 (545 million characters) is longer than the longest string a browser
  // holds (0x1FFFFFE8 characters in Chromium), made as it is sent.
  const hugeSize = 390 << 20;
  const [hugeHead, hugeTail] = envelope('records', {path: 'huge', files: {edf: '@'}}).split('@');
  const huge = new GeneratedReply(hugeHead, hugeSize, hugeTail);
  // Where the file's Base64 begins in a held reply's body.
  const fileAt = (reply, base64) => reply.body.indexOf(Buffer.from(base64));
  let cutListing = false;
  const stub = new WebSocketStub((message) => {
    const command = String(message.command).toLowerCase();
    if (command === 'version') return {command, result: true, version: 'stub', locale: 'en_US'};
    if (command === 'currentdeviceinfo')
      return {command, result: true, currentFrequency: 250, isRecording: recording, recordDuration: 3};
    if (command === 'records' && message.action !== 'get') {
      if (cutListing) return {cutAfter: 1000, of: 100000};
      return {command, result: true, files: [{path: 'huge', files: ['edf']},
        {path: 'long', files: ['edf', 'bdf', 'tdf', 'kvd']}, {path: 'stalled', files: ['edf']},
        {path: 'steady', files: ['edf']}]};
    }
    return {command, result: false, error: 'not in the stub'};
  }, {webFolder, http: (command, args) => {
    if (command === 'stoprecord') return stopReplies.shift();
    if (command !== 'records' || args.action !== 'get') return {command, result: false, error: 'not in the stub'};
    if (args.path === 'steady') return steady;
    if (args.path === 'stalled') return stalled;
    if (args.path === 'huge') return huge;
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
    // How long the page keeps a file handed to the browser's save.
    const saveMarginMs = await page.evaluate(() => Download.saveMarginMs);
    const fileButton = async (file) => {
      const button = page.locator(`#recordsList button.link[data-file="${file}"]`);
      await button.waitFor({timeout: slow(10000)});
      await button.click();
    };
    // Stop, confirmed, once the page's state allows it.
    const stop = async () => {
      await page.locator('#recStop:enabled').waitFor({timeout: slow(10000)});
      await page.click('#recStop');
      await page.waitForSelector('#confirmDialog[open]', {timeout: slow(10000)});
      await page.click('#confirmOk');
    };
    const progressText = (file) => page.locator(`#recordsList .progress[data-file="${file}"]`).textContent();
    const failureText = (text) => page.locator('#recordsError', {hasText: text}).waitFor({timeout: slow(10000)});

    // Waits until the file's progress tells `percent` (give or take one, as the file's bytes
    // are decoded in groups); returns its text.
    const progressNear = async (file, percent) => {
      await page.waitForFunction(([file, p]) => {
        const m = /\((\d+) %\)/.exec(document.querySelector(`#recordsList .progress[data-file="${file}"]`)?.textContent);
        return m && Math.abs(Number(m[1]) - p) <= 1;
      }, [file, percent], {timeout: slow(10000)});
      return progressText(file);
    };

    step('a download that trickles in for longer than the idle limit completes and shows its progress');
    await fileButton('steady.edf');
    await within(steady.requested, 'the steady download');
    const pieces = 8;
    const piece = Math.ceil(steady.body.length / pieces);
    const steadyAt = fileAt(steady, steadyFile.toString('base64'));
    const steadyLength = 4 * steadyFile.length / 3;
    const shown = [];
    for (let i = 1; i < pieces; i++) {
      steady.send(piece);
      shown.push(await progressNear('steady.edf', filePercent(steady.body, steadyAt, steadyLength, steady.sent)));
      // Less than the limit between pieces, several limits in all.
      await page.clock.runFor(idleLimitMs * 0.6);
    }
    // In the file's own size (293.0 KiB), not the reply's (390.7 KiB).
    assert.match(shown[0], /^\d+\.\d KiB of 293\.0 KiB \(1[12] %\)$/, shown[0]);
    const [download] = await Promise.all([page.waitForEvent('download', {timeout: slow(10000)}), steady.send()]);
    assert.equal(download.suggestedFilename(), 'steady.edf');
    assert.ok(fs.readFileSync(await download.path()).equals(steadyFile), 'the trickled file differs');
    // Its button is back, to fetch it again; the page lets go of the file once its save began,
    // after the margin in which a browser may open the file's URL.
    await page.locator('#recordsList button.link[data-file="steady.edf"]:enabled').waitFor({timeout: slow(5000)});
    assert.equal(await page.locator('#recordsList a').count(), 0);
    await page.clock.runFor(saveMarginMs - 1);
    assert.equal(await objectUrlSha256(page, download.url()), sha256(steadyFile), 'the URL opened late gives another file');
    assert.equal(page.workers().length, 1);
    await page.clock.runFor(1);
    await workersBecome(page, 0, "the saved file's worker to end");
    assert.equal(await objectUrlSha256(page, download.url()), null, 'the saved file is still held');
    assert.equal(await browserBlobs(context), 0, 'the browser still holds a Blob');
    assert.equal(await page.textContent('#recordsError'), '');
    assert.ok(await page.locator('#recordsList .progress[data-file="steady.edf"]').isHidden());

    step('a download that stalls for the idle limit is cut and says so');
    await fileButton('stalled.edf');
    await within(stalled.requested, 'the stalled download');
    stalled.send(Math.floor(stalled.body.length / 2));
    const half = percentOf(await progressNear('stalled.edf',
      filePercent(stalled.body, fileAt(stalled, steadyFile.toString('base64')), steadyLength, stalled.sent)));
    // In Russian the progress speaks Russian, with its decimal comma.
    await page.click('#lang');
    await page.locator('#recordsList .progress[data-file="stalled.edf"]',
      {hasText: new RegExp(`^\\d+,\\d КиБ из 293,0 КиБ \\(${half} %\\)$`)}).waitFor({timeout: slow(10000)});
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
    await stop();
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
    // The link stays usable while it is shown, and keeps its file for that.
    const stoppedUrl = await edfLink.getAttribute('href');
    for (let i = 0; i < 2; i++) {
      const [stopDownload] = await Promise.all([page.waitForEvent('download'), edfLink.click()]);
      assert.equal(stopDownload.suggestedFilename(), 'stopped.edf');
      assert.ok(fs.readFileSync(await stopDownload.path()).equals(stopFile), 'the file of the Stop reply differs');
      await page.clock.runFor(saveMarginMs);
      assert.equal(page.workers().length, 1);
      assert.equal(await objectUrlSha256(page, stoppedUrl), sha256(stopFile));
    }
    assert.ok(!stub.commands.some((m) => String(m.command).toLowerCase() === 'stoprecord'),
      'stoprecord went over the WebSocket');

    step('a reply to Stop that never comes is cut after the idle limit');
    // The stand-in still says it records: the next state poll enables Stop again.
    await page.clock.runFor(1100);
    await stop();
    await within(stopNever.requested, 'the second stoprecord');
    await page.clock.runFor(idleLimitMs + 200);
    await page.locator('#recError', {hasText: 'The reply to Stop was cut off: nothing arrived for 2 s. ' +
      'If the recording ended, its files are under Earlier recordings.'}).waitFor({timeout: slow(10000)});
    await within(stopNever.closed, 'the page to drop the stalled Stop reply');

    step("a new Stop's files replace the last ones, which the page lets go, and so does Start");
    await page.clock.runFor(1100);
    await stop();
    await within(stopLater.requested, 'the third stoprecord');
    stopLater.send();
    await page.locator('#lastFiles a[data-type="log"]').waitFor({timeout: slow(10000)});
    assert.deepEqual(await page.locator('#lastFiles a').evaluateAll((links) => links.map((a) => a.download)),
      ['later.edf', 'later.log']);
    await workersBecome(page, 1, "the worker of the Stop before to end");
    assert.equal(await objectUrlSha256(page, stoppedUrl), null, 'the file of the Stop before is still held');
    // (The worker may still hold the pieces the files were decoded into, until its own
    // collection: at least the two files.)
    assert.ok(await browserBlobs(context) >= 2, 'the files shown are not held');
    const [laterDownload] = await Promise.all([page.waitForEvent('download'), page.click('#lastFiles a[data-type="log"]')]);
    assert.ok(fs.readFileSync(await laterDownload.path()).equals(laterFiles[1]), 'the log of the later Stop differs');
    // Start hides the last recording's files: the page lets go of them.
    recording = false;
    await page.clock.runFor(1100);
    await page.locator('#recStart:enabled').waitFor({timeout: slow(10000)});
    await page.click('#recStart');
    await page.locator('#lastFilesCard').waitFor({state: 'hidden', timeout: slow(10000)});
    // Once the margin of the save just begun from them has passed.
    await page.clock.runFor(saveMarginMs);
    await workersBecome(page, 0, "the hidden files' worker to end");
    assert.equal(await browserBlobs(context), 0, 'the hidden files are still held');
    assert.equal(await page.locator('#lastFiles a').count(), 0);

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

    step('a file past the longest string a browser holds downloads whole, a piece at a time');
    await watchProgress(page, '#recordsList .progress[data-file="huge.edf"]', 'huge.edf');
    const [hugeDownload] = await Promise.all([downloadOrFailure(page, 'huge.edf', slow(90000)), fileButton('huge.edf')]);
    const hugeFile = await hugeDownload.path();
    assert.equal(fs.statSync(hugeFile).size, hugeSize);
    assert.equal(await sha256Of(hugeFile), await within(huge.sha256, 'the huge reply to end'),
      'the 390 MiB file differs from what was sent');
    await hugeDownload.delete();
    assert.equal(await page.textContent('#recordsError'), '');
    const hugeSeen = await page.evaluate(() => window.progressSeen['huge.edf']);
    const hugeMiddle = hugeSeen.filter((t) => percentOf(t) > 0 && percentOf(t) < 100);
    assert.ok(hugeMiddle.length >= 2, JSON.stringify(hugeSeen));
    assert.match(hugeMiddle[0], /^\d+\.\d MiB of 390\.0 MiB \(\d+ %\)$/);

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

// The page's next download; fails at once with the page's text when the download of `file` fails
// instead.
async function downloadOrFailure(page, file, ms) {
  const failure = page.locator('#recordsError', {hasText: `The download of ${file} failed`});
  const download = page.waitForEvent('download', {timeout: ms});
  const failed = failure.waitFor({state: 'attached', timeout: ms}).then(async () => new Error(await failure.textContent()));
  // The one that loses ends with the page or its bound.
  download.catch(() => {});
  failed.catch(() => {});
  const outcome = await Promise.race([download, failed]);
  if (outcome instanceof Error) throw outcome;
  return outcome;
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
    await watchProgress(page, '#recordsList .progress[data-file="big.edf"]', 'big.edf');
    loadMachine(slow(60000));
    const started = Date.now();
    const [download] = await Promise.all([downloadOrFailure(page, 'big.edf', slow(60000)), button.click()]);
    const file = await download.path();
    const seconds = (Date.now() - started) / 1000;
    endLoad();
    assert.equal(fs.statSync(file).size, size);
    assert.equal(await sha256Of(file), expected, 'the downloaded file differs from the one in the data folder');
    await download.delete();
    const seen = await page.evaluate(() => window.progressSeen['big.edf']);
    console.log(`150 MiB in ${seconds.toFixed(1)} s under load; ${seen.length} progress texts, e.g. ${seen[Math.floor(seen.length / 2)]}`);
    // Shown in the file's own size (the reply is 4/3 of it, 200 MiB), passing through the
    // middle; what has come is never shown as the whole before it is.
    const partial = seen.filter((t) => percentOf(t) > 0 && percentOf(t) < 100);
    assert.ok(partial.length >= 2, JSON.stringify(seen));
    assert.match(partial[0], /^\d+\.\d MiB of 150\.0 MiB \(\d+ %\)$/);
    const whole = partial.find((t) => t.startsWith('150.0 MiB of'));
    assert.equal(whole, undefined, `${whole} before the whole file came`);
    assert.equal(await page.textContent('#recordsError'), '');
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    endLoad();
    await context.close();
  }
  return expected;
}

// Each download is handed to the browser's save and let go: the file lives only in its worker,
// which ends once the save's margin has passed, so the browser's memory (in the program's window,
// the program's own) is back within seconds of each save, without waiting for a garbage
// collection, which may not come for minutes.
async function downloadsLetGo(expected) {
  step('three 150 MiB downloads in a row are whole, and the browser lets go of each once it is saved');
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    await page.goto(`${httpBase}/#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    const button = page.locator('#recordsList button.link[data-file="big.edf"]:enabled');
    await button.waitFor({timeout: slow(10000)});
    const before = browserMemoryMiB();
    let saved = 0;
    for (let i = 0; i < 3; i++) {
      // The same button each time: it fetches the file again.
      const [download] = await Promise.all([downloadOrFailure(page, 'big.edf', slow(60000)), button.click()]);
      saved = Date.now();
      assert.equal(await sha256Of(await download.path()), expected, `download ${i + 1} differs from the file`);
      await download.delete();
    }
    // Within 150 MB of where it began 15 s after the last save (the page's margin is 10 s).
    const slackMiB = 150e6 / 1048576;
    let after = browserMemoryMiB();
    while (after > before + slackMiB && Date.now() - saved < 15000) {
      await sleep(200);
      after = browserMemoryMiB();
    }
    const seconds = ((Date.now() - saved) / 1000).toFixed(1);
    console.log(`browser memory ${before.toFixed(0)} MiB before three 150 MiB downloads, ${after.toFixed(0)} MiB ${seconds} s after the last save`);
    assert.ok(after <= before + slackMiB, `the browser holds ${(after - before).toFixed(0)} MiB more ${seconds} s after the last save`);
    await workersBecome(page, 0, 'the downloads\' workers to end');
    assert.equal(await browserBlobs(context), 0, 'the browser still holds a Blob');
    assert.equal(await page.textContent('#recordsError'), '');
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
  }
}

async function pageUnderHostNames() {
  step(`a page opened under the machine's host name (${hostName}) connects and downloads`);
  const file = crypto.randomBytes(3 << 20);
  fs.writeFileSync(path.join(home, 'Documents/Calvarin/small.edf'), file);
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    await page.goto(`http://${hostName}:4336/#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    const button = page.locator('#recordsList button.link[data-file="small.edf"]');
    await button.waitFor({timeout: slow(10000)});
    const [download] = await Promise.all([downloadOrFailure(page, 'small.edf', slow(30000)), button.click()]);
    assert.ok(fs.readFileSync(await download.path()).equals(file), 'the file downloaded under the host name differs');
    assert.ok(await page.locator('#connRefused').isHidden());

    step(`a page opened under a name that is not this machine's (${foreignName}) says that the program refuses it`);
    await page.goto(`http://${foreignName}:4336/#recording`);
    await page.locator('#connState', {hasText: 'Connection refused by the program'}).waitFor({timeout: slow(10000)});
    assert.equal(await page.textContent('#connRefused'), `The program refuses connections from this page at ${foreignName}:4336: ` +
      'it takes only pages opened under its own names and addresses. Open the page at http://127.0.0.1:4336/ or http://localhost:4336/.');
    await page.click('#lang');
    await page.locator('#connState', {hasText: 'Программа отклонила подключение'}).waitFor({timeout: slow(10000)});
    assert.match(await page.textContent('#connRefused'),
      new RegExp(`^Программа отклоняет подключения этой страницы по адресу ${foreignName.replace(/\./g, '\\.')}:4336: `));
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
  }
}

// The live view's frames and samples a second, and its longest frame, from `begin` to `end`.
async function beginRates(page) {
  await page.evaluate(() => {
    window.orvexLive.view.resetStats();
    window.rateStart = {at: performance.now(), samples: window.orvexLive.feedStats.samples};
  });
}
async function endRates(page) {
  return page.evaluate(() => {
    const seconds = (performance.now() - window.rateStart.at) / 1000;
    const stats = window.orvexLive.view.stats;
    return {seconds: +seconds.toFixed(2), fps: +(stats.frames / seconds).toFixed(1),
      samplesPerSecond: +((window.orvexLive.feedStats.samples - window.rateStart.samples) / seconds).toFixed(1),
      longestFrameMs: Math.round(stats.intervals.reduce((a, b) => Math.max(a, b), 0))};
  });
}

async function liveViewDuringDownload() {
  step('the live view keeps its frame and sample rates while a download runs and does not freeze at its end');
  const started = await program.command('startdevice', {sn: 'GeneratorDevice'});
  assert.equal(started.result, true, JSON.stringify(started));
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    // The file's button is drawn on the Recording page; the download starts from it while the
    // live view is shown.
    await page.goto(`${httpBase}/#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    await page.locator('#recordsList button.link[data-file="big.edf"]').waitFor({timeout: slow(10000)});
    await page.evaluate(() => { location.hash = 'live'; });
    await page.waitForFunction(() => window.orvexLive.feedStats.samples > 0 && window.orvexLive.view.stats.frames > 0,
      null, {timeout: slow(20000)});
    // Spans measured side by side: without a download, with one, without again.
    const spanMs = 4000;
    await sleep(spanMs / 2);                     // warm-up: the backlog drawn, play-out settled
    await beginRates(page);
    await sleep(spanMs);
    const before = await endRates(page);
    await beginRates(page);
    const [download] = await Promise.all([downloadOrFailure(page, 'big.edf', slow(60000)),
      page.evaluate(() => document.querySelector('#recordsList button.link[data-file="big.edf"]').click())]);
    const during = await endRates(page);
    await download.delete();
    await beginRates(page);
    await sleep(spanMs);
    const after = await endRates(page);
    const quiet = {fps: (before.fps + after.fps) / 2, samplesPerSecond: (before.samplesPerSecond + after.samplesPerSecond) / 2,
      longestFrameMs: Math.max(before.longestFrameMs, after.longestFrameMs)};
    const ratios = {fps: +(during.fps / quiet.fps).toFixed(2),
      samples: +(during.samplesPerSecond / quiet.samplesPerSecond).toFixed(2)};
    console.log(`live view without a download ${JSON.stringify(before)} and ${JSON.stringify(after)}, ` +
      `during one ${JSON.stringify(during)}: ratios ${JSON.stringify(ratios)}`);
    assert.ok(ratios.fps >= 0.8, `frame rate during a download ${ratios.fps} of the rate without`);
    assert.ok(ratios.samples >= 0.8, `sample rate during a download ${ratios.samples} of the rate without`);
    // The end of the download freezes the page for no more than a fraction of a second (decoding
    // the whole reply there took seconds): no frame waits much longer than without a download.
    const longest = Math.max(750, 3 * quiet.longestFrameMs);
    assert.ok(during.longestFrameMs <= longest, `a frame waited ${during.longestFrameMs} ms during the download (at most ${longest})`);
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
  }
}

// A page of this machine under its host name, and one under a name that is not its own: the
// browser sends both to the program (the namespace resolves neither).
const hostName = os.hostname().toLowerCase();
const foreignName = 'elsewhere.example';

try {
  browser = await launchBrowser([`--host-resolver-rules=MAP ${hostName} 127.0.0.1, MAP ${foreignName} 127.0.0.1`]);
  await replyReader();
  await standIn();
  await program.start();
  await downloadsLetGo(await bigFileFromProgram());
  await pageUnderHostNames();
  await liveViewDuringDownload();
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
