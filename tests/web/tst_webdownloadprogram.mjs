// Downloads from the program itself: a file of the data folder downloads whole from Earlier
// recordings while busy processes load every core, and the page shows its progress in the file's
// own size meanwhile; a page opened under the machine's host name connects and downloads, one
// opened under a name that is not this machine's says that the program refuses it and where the
// page works; the live view keeps its sample rate while a download runs, its samples never stop
// for long meanwhile, and it does not freeze when the download ends.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {httpBase, sleep} from './harness.mjs';
import {downloadOrFailure, liveViewRatesAroundDownload, loadMachine, percentOf, runDownloadTest, sha256Of, slow, step,
  watchErrors, watchProgress, writeRandomFile} from './downloadcheck.mjs';

// A page of this machine under its host name, and one under a name that is not its own: the
// browser sends both to the program (the namespace resolves neither).
const hostName = os.hostname().toLowerCase();
const foreignName = 'elsewhere.example';
// The file downloaded while the machine is loaded: long enough under load for the page to show its
// progress many times (the stand-in's tests take the idle limit and a file past the longest
// browser string).
const loadedMiB = 40;
// The file downloaded beside the live view: reading 40 MiB whole on the page's own thread, as the
// page once did at a download's end, froze the view for 3.4 s; this one takes long enough that
// the rates measured while it comes are not the noise of a few seconds on a loaded machine.
const liveViewMiB = 150;

async function bigFileFromProgram(browser, home) {
  step(`a ${loadedMiB} MiB file of the data folder downloads whole while the machine is loaded`);
  const size = loadedMiB << 20;
  const expected = writeRandomFile(path.join(home, 'Documents/Calvarin/loaded.edf'), size);
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  let load = null;
  try {
    await page.goto(`${httpBase}/#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    const button = page.locator('#recordsList button.link[data-file="loaded.edf"]');
    await button.waitFor({timeout: slow(10000)});
    await watchProgress(page, '#recordsList .progress[data-file="loaded.edf"]', 'loaded.edf');
    load = loadMachine(slow(60000));
    const started = Date.now();
    const [download] = await Promise.all([downloadOrFailure(page, 'loaded.edf', slow(60000)), button.click()]);
    const file = await download.path();
    const seconds = (Date.now() - started) / 1000;
    load.end();
    assert.equal(fs.statSync(file).size, size);
    assert.equal(await sha256Of(file), expected, 'the downloaded file differs from the one in the data folder');
    await download.delete();
    const seen = await page.evaluate(() => window.progressSeen['loaded.edf']);
    console.log(`${loadedMiB} MiB in ${seconds.toFixed(1)} s under load; ${seen.length} progress texts, e.g. ${seen[Math.floor(seen.length / 2)]}`);
    // Shown in the file's own size (the reply is 4/3 of it), passing through the middle; what
    // has come is never shown as the whole before it is.
    const partial = seen.filter((t) => percentOf(t) > 0 && percentOf(t) < 100);
    assert.ok(partial.length >= 2, JSON.stringify(seen));
    for (const text of partial) assert.match(text, new RegExp(`^\\d+\\.\\d [KM]iB of ${loadedMiB}\\.0 MiB \\(\\d+ %\\)$`));
    const whole = partial.find((t) => t.startsWith(`${loadedMiB}.0 MiB of`));
    assert.equal(whole, undefined, `${whole} before the whole file came`);
    assert.equal(await page.textContent('#recordsError'), '');
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    load?.end();
    await context.close();
  }
}

async function pageUnderHostNames(browser, home) {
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

async function liveViewDuringDownload(browser, program, home) {
  step(`the live view keeps its samples coming while a ${liveViewMiB} MiB file downloads and does not freeze at its end`);
  writeRandomFile(path.join(home, 'Documents/Calvarin/big.edf'), liveViewMiB << 20);
  const started = await program.command('startdevice', {sn: 'GeneratorDevice'});
  assert.equal(started.result, true, JSON.stringify(started));
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  // What the page's own thread hears from its workers, in bytes: text, binary data and Blobs at
  // their size, anything else at 8.
  await page.addInitScript(() => {
    window.workerMessageBytes = 0;
    const size = (value) => {
      if (typeof value === 'string') return value.length;
      if (value instanceof Blob) return value.size;
      if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value.byteLength;
      if (value && typeof value === 'object') return Object.values(value).reduce((sum, item) => sum + size(item), 0);
      return 8;
    };
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (event) => { window.workerMessageBytes += size(event.data); });
      }
    };
  });
  try {
    // The file's button is drawn on the Recording page; the download starts from it while the
    // live view is shown.
    await page.goto(`${httpBase}/#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    await page.locator('#recordsList button.link[data-file="big.edf"]').waitFor({timeout: slow(10000)});
    await page.evaluate(() => { location.hash = 'live'; });
    await page.waitForFunction(() => window.orvexLive.feedStats.samples > 0 && window.orvexLive.view.stats.frames > 0,
      null, {timeout: slow(20000)});
    await sleep(2000);                           // warm-up: the backlog drawn, play-out settled
    const {before, during, after, quiet, ratios} = await liveViewRatesAroundDownload(page, 'big.edf');
    console.log(`live view without a download ${JSON.stringify(before)} and ${JSON.stringify(after)}, ` +
      `during one ${JSON.stringify(during)}: ratios ${JSON.stringify(ratios)}`);
    // The frame rate during a download depends on the cores the machine has free for the
    // download's own work: bench/web/liveview.mjs --download-mib measures it. The samples keep
    // coming at their rate whatever the load.
    assert.ok(ratios.samples >= 0.8, `sample rate during a download ${ratios.samples} of the rate without`);
    // Nor do they stop for a while and catch up after: the program serves the live view between
    // the download's pieces (making the whole file's Base64 at once on its own thread held the
    // samples back for seconds, and the rate over the download's span stayed whole).
    const longestWait = Math.max(750, 3 * quiet.longestSampleWaitMs);
    assert.ok(during.longestSampleWaitMs <= longestWait,
      `no samples came for ${during.longestSampleWaitMs} ms during the download (at most ${longestWait})`);
    // The end of the download freezes the page for no more than a fraction of a second (decoding
    // the whole reply there took seconds): no frame waits much longer than without a download.
    const longest = Math.max(750, 3 * quiet.longestFrameMs);
    assert.ok(during.longestFrameMs <= longest, `a frame waited ${during.longestFrameMs} ms during the download (at most ${longest})`);
    // The page's own thread, which draws the live view, hears only of the download's progress and
    // its file's URL, never the file's bytes, on a machine of any speed (the cost of any work on
    // it during a download depends on the cores free, and bench/web/liveview.mjs measures it).
    const heard = await page.evaluate(() => window.workerMessageBytes);
    console.log(`the page's thread heard ${heard} bytes from the download's worker`);
    assert.ok(heard > 0 && heard <= 1 << 20, `the page's thread heard ${heard} bytes from the download's worker (at most 1 MiB)`);
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
  }
}

await runDownloadTest(async ({browser, program, home}) => {
  await bigFileFromProgram(browser, home);
  await pageUnderHostNames(browser, home);
  await liveViewDuringDownload(browser, program, home);
}, {browserArgs: [`--host-resolver-rules=MAP ${hostName} 127.0.0.1, MAP ${foreignName} 127.0.0.1`]});
