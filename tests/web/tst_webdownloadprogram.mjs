// Downloads from the program itself: a file of the data folder downloads whole from Earlier
// recordings while busy processes load every core, and the page shows its progress in the file's
// own size meanwhile; a page opened under the machine's host name connects and downloads, one
// opened under a name that is not this machine's says that the program refuses it and where the
// page works; the live view keeps its frame and sample rates while a download runs and does not
// freeze when it ends.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {httpBase, sleep} from './harness.mjs';
import {downloadOrFailure, loadMachine, percentOf, runDownloadTest, sha256Of, slow, step, watchErrors,
  watchProgress, writeRandomFile} from './downloadcheck.mjs';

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

async function liveViewDuringDownload(browser, program, home) {
  step(`the live view keeps its frame and sample rates while a ${liveViewMiB} MiB file downloads and does not freeze at its end`);
  writeRandomFile(path.join(home, 'Documents/Calvarin/big.edf'), liveViewMiB << 20);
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

await runDownloadTest(async ({browser, program, home}) => {
  await bigFileFromProgram(browser, home);
  await pageUnderHostNames(browser, home);
  await liveViewDuringDownload(browser, program, home);
}, {browserArgs: [`--host-resolver-rules=MAP ${hostName} 127.0.0.1, MAP ${foreignName} 127.0.0.1`]});
