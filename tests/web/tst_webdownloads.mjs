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
// (A file whose Base64 is longer than a browser string can be: tst_webdownloadhuge.mjs; the page's
// reader of replies alone: tst_replyreader.mjs; the downloads from the program itself:
// tst_webdownloadprogram.mjs; the browser's memory after them: tst_webdownloadmemory.mjs.)
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {browserBlobs, percentOf, runDownloadTest, sha256, slow, step, watchErrors, within,
  workersBecome} from './downloadcheck.mjs';
import {HeldReply, WebSocketStub} from './wsstub.mjs';

const idleLimitMs = 2000;

// How much of the file whose Base64 stands at `at` in `body` has come once `sent` bytes of the
// body were sent, in percent (what the page's progress tells, give or take one).
function filePercent(body, at, length, sent) {
  return Math.max(0, Math.min(length, sent - at)) * 100 / length;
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

async function standIn(browser, webFolder) {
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
      return {command, result: true, files: [
        {path: 'long', files: ['edf', 'bdf', 'tdf', 'kvd']}, {path: 'stalled', files: ['edf']},
        {path: 'steady', files: ['edf']}]};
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

await runDownloadTest(async ({browser, webFolder}) => standIn(browser, webFolder), {withProgram: false});
