// How the download tests (tst_webdownload*.mjs) run, and what they look at: the steps' times, a page's errors and
// progress texts, the workers and Blobs the browser holds, the browser's memory, the downloads
// themselves, random files and their SHA-256, and busy processes that load the machine.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {Program, launchBrowser, makeHome, sleep, waitUntil} from './harness.mjs';
import {WebSocketStub} from './wsstub.mjs';

// Time limits bound conditions, never a pace (sanitizer builds and loaded machines are slower).
export const slow = (ms) => ms * 3;

const begun = Date.now();
// Prints a step's name with the seconds since the test began.
export function step(name) {
  console.log(`--- ${((Date.now() - begun) / 1000).toFixed(1)} s: ${name}`);
}

// What a page did wrong: errors thrown in the page. (A body cut off or aborted makes Chromium log
// a failed resource load, which is the point of some steps.)
export function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  return errors;
}

// The percentage a progress text shows, or -1.
export function percentOf(text) {
  const m = /\((\d+) %\)/.exec(text || '');
  return m ? Number(m[1]) : -1;
}

// Every text a progress element shows, as the page shows it: window.progressSeen[file].
export async function watchProgress(page, selector, file) {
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
export async function browserBlobs(context) {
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
export async function workersBecome(page, count, what) {
  await waitUntil(`${what} (${page.workers().length} workers)`, () => page.workers().length === count, slow(10000));
}

// The resident memory of the browser's own process (Chromium keeps the Blobs there), in MiB. The
// isolated run's processes are this test's alone.
export function browserMemoryMiB() {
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

// The page's next download; fails at once with the page's text when the download of `file` fails
// instead.
export async function downloadOrFailure(page, file, ms) {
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
export async function within(promise, what, ms = slow(10000)) {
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

export function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

export async function sha256Of(file) {
  const hash = crypto.createHash('sha256');
  for await (const piece of fs.createReadStream(file)) hash.update(piece);
  return hash.digest('hex');
}

// Writes `size` random bytes to `file`; returns their SHA-256.
export function writeRandomFile(file, size) {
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

// A stand-in for the program that offers files of one earlier recording: Earlier recordings lists
// `path` with the extensions of `files`, and each download of one is answered by a new reply that
// `files[extension]()` makes (a GeneratedReply, say). Returns {stub, port}; close the stub after.
export async function fileStandIn(webFolder, path, files) {
  const stub = new WebSocketStub((message) => {
    const command = String(message.command).toLowerCase();
    if (command === 'version') return {command, result: true, version: 'stub', locale: 'en_US'};
    if (command === 'currentdeviceinfo')
      return {command, result: true, currentFrequency: 250, isRecording: false, recordDuration: 0};
    if (command === 'records') return {command, result: true, files: [{path, files: Object.keys(files)}]};
    return {command, result: false, error: 'not in the stub'};
  }, {webFolder, http: (command, args) => {
    if (command !== 'records' || args.action !== 'get' || args.path !== path || !files[args.extensions])
      return {command, result: false, error: 'not in the stub'};
    return files[args.extensions]();
  }});
  return {stub, port: await stub.listen()};
}

// The head and tail of a reply to `records` (action=get) around the Base64 of one file.
export function recordsReplyAround(path, extension) {
  return JSON.stringify({command: 'records', result: true, time: '2026.01.01-00.00.00.000', path,
    files: {[extension]: '@'}}).split('@');
}

// The live view's frames and samples a second, its longest frame and its longest wait for samples
// (from one reply that brought samples to the next), in three spans side by side: `spanMs` without
// a download, while the page downloads `file` from its button on the Recording list, and `spanMs`
// without again. The page shows the live view, drawing and fed; the download is deleted. Returns
// {before, during, after, quiet, ratios}, the ratios those of the download's span to the quiet
// spans' mean.
export async function liveViewRatesAroundDownload(page, file, {spanMs = 4000, timeoutMs = slow(60000)} = {}) {
  const begin = () => page.evaluate(() => {
    window.orvexLive.view.resetStats();
    window.rateStart = {at: performance.now(), samples: window.orvexLive.feedStats.samples};
    if (!window.sampleWaits) {
      window.sampleWaits = {};
      orvex.events.on('reply', (reply) => {
        if (reply.command !== 'grabfiltereddata' || !reply.data?.[0]?.length) return;
        const waits = window.sampleWaits;
        const now = performance.now();
        waits.longest = Math.max(waits.longest, now - waits.last);
        waits.last = now;
      });
    }
    Object.assign(window.sampleWaits, {last: performance.now(), longest: 0});
  });
  const end = () => page.evaluate(() => {
    const now = performance.now();
    const seconds = (now - window.rateStart.at) / 1000;
    const stats = window.orvexLive.view.stats;
    const waits = window.sampleWaits;
    return {seconds: +seconds.toFixed(2), fps: +(stats.frames / seconds).toFixed(1),
      samplesPerSecond: +((window.orvexLive.feedStats.samples - window.rateStart.samples) / seconds).toFixed(1),
      longestFrameMs: Math.round(stats.intervals.reduce((a, b) => Math.max(a, b), 0)),
      longestSampleWaitMs: Math.round(Math.max(waits.longest, now - waits.last))};
  });
  await begin();
  await sleep(spanMs);
  const before = await end();
  await begin();
  const [download] = await Promise.all([downloadOrFailure(page, file, timeoutMs),
    page.evaluate((name) => document.querySelector(`#recordsList button.link[data-file="${name}"]`).click(), file)]);
  const during = await end();
  await download.delete();
  await begin();
  await sleep(spanMs);
  const after = await end();
  const quiet = {fps: (before.fps + after.fps) / 2, samplesPerSecond: (before.samplesPerSecond + after.samplesPerSecond) / 2,
    longestFrameMs: Math.max(before.longestFrameMs, after.longestFrameMs),
    longestSampleWaitMs: Math.max(before.longestSampleWaitMs, after.longestSampleWaitMs)};
  const ratios = {fps: +(during.fps / quiet.fps).toFixed(2),
    samples: +(during.samplesPerSecond / quiet.samplesPerSecond).toFixed(2)};
  return {before, during, after, quiet, ratios};
}

// Processes that keep every core busy until `ms` have passed or end() is called (which the test
// calls in every case).
export function loadMachine(ms) {
  const busy = [];
  for (let i = 0; i < os.availableParallelism(); i++) {
    busy.push(spawn(process.execPath, ['-e', `const end = Date.now() + ${ms}; while (Date.now() < end) {}`],
      {stdio: 'ignore'}));
  }
  return {end: () => { while (busy.length) busy.pop().kill('SIGKILL'); }};
}

// Runs a download test: `steps({browser, program, home})` with Chromium (and `browserArgs`), and
// the program with a fresh HOME started when `withProgram`; prints PASS, or FAIL with the
// program's last words, and exits accordingly.
// Usage of the test (inside tests/web/run-isolated.sh): node <test>.mjs <orvex binary> <web folder>
export async function runDownloadTest(steps, {withProgram = true, browserArgs = []} = {}) {
  const [binary, webFolder] = process.argv.slice(2);
  if (!binary || !webFolder) {
    console.error(`usage: ${path.basename(process.argv[1])} <orvex binary> <web folder>`);
    process.exit(2);
  }
  const home = makeHome(webFolder);
  const program = new Program(binary, home);
  let browser = null;
  let failed = false;
  try {
    browser = await launchBrowser(browserArgs);
    if (withProgram) await program.start();
    await steps({browser, program, home, webFolder});
    console.log('PASS');
  } catch (error) {
    failed = true;
    console.error('FAIL:', error);
    if (withProgram) console.error('program output (end):\n', program.output.slice(-4000));
  } finally {
    if (browser) await browser.close();
    await program.stop();
    fs.rmSync(home, {recursive: true, force: true});
  }
  process.exit(failed ? 1 : 0);
}
