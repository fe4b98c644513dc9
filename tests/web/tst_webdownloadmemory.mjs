// The browser lets go of each file the page downloaded: a 150 MiB file of an earlier recording,
// downloaded twice in a row from its button, each time equal to the byte, leaves the browser's
// memory where it was within 15 s of the last save, with no garbage collection forced, no worker
// of the page left and no Blob held. The page opened as a user opens it (no ?savemargin=) holds
// a saved file for its own margin, 10 s, and lets go of it within a few seconds of that. The files
// come from the stand-in (wsstub.mjs), made as they are sent: what is measured is the browser, at
// the same pace on every build of the program (the program's own downloads:
// tst_webdownloadprogram.mjs; its window's memory: tst_windowsaves).
import assert from 'node:assert/strict';
import {sleep} from './harness.mjs';
import {browserBlobs, browserMemoryMiB, downloadOrFailure, fileStandIn, recordsReplyAround, runDownloadTest, sha256Of,
  slow, step, watchErrors, within, workersBecome} from './downloadcheck.mjs';
import {GeneratedReply} from './wsstub.mjs';

// Big enough that a file held stands above what the browser's memory wanders by (the slack
// below); two in a row, so that files the page keeps add up to twice the slack.
const fileMiB = 150;
const downloads = 2;
// The margin for which the page keeps a file handed to the save (?savemargin=; 10 s without).
const saveMarginMs = 2000;
// The page's own margin (resources/webinterface/README.md), which a user gets: the file saved
// from a page opened without ?savemargin= is seen held until 2 s before it and gone within 3 s
// after it, counted from the stand-in's last byte (which the save follows), so a margin half
// again as long fails. The file stands far above what the browser's memory wanders by between
// two looks (a few MiB): it counts as held above half its size.
const userMarginMs = 10000;
const userFileMiB = 100;
const userHeldMs = userMarginMs - 2000;
const userGoneMs = userMarginMs + 3000;

// Each download is handed to the browser's save and let go: the file lives only in its worker,
// which ends once the save's margin has passed, so the browser's memory (in the program's window,
// the program's own) is back within seconds of each save, without waiting for a garbage
// collection, which may not come for minutes.
async function downloadsLetGo({browser, webFolder}) {
  const [head, tail] = recordsReplyAround('big', 'edf');
  // A new file of random bytes each time.
  const sent = [];
  const {stub, port} = await fileStandIn(webFolder, 'big', {edf: () => {
    sent.push(new GeneratedReply(head, fileMiB << 20, tail));
    return sent.at(-1);
  }});
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    step(`${downloads} downloads of ${fileMiB} MiB in a row are whole, and the browser lets go of each once it is saved`);
    await page.goto(`http://127.0.0.1:${port}/?wsport=${port}&savemargin=${saveMarginMs}#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    assert.equal(await page.evaluate(() => Download.saveMarginMs), saveMarginMs);
    const button = page.locator('#recordsList button.link[data-file="big.edf"]:enabled');
    await button.waitFor({timeout: slow(10000)});
    const before = browserMemoryMiB();
    let saved = 0;
    for (let i = 0; i < downloads; i++) {
      // The same button each time: it fetches the file again.
      const [download] = await Promise.all([downloadOrFailure(page, 'big.edf', slow(60000)), button.click()]);
      saved = Date.now();
      assert.equal(await sha256Of(await download.path()), await within(sent[i].sha256, `reply ${i + 1} to end`),
        `download ${i + 1} differs from the file sent`);
      await download.delete();
      step(`download ${i + 1} saved`);
    }
    // Within 150 MB of where it began 15 s after the last save.
    const slackMiB = 150e6 / 1048576;
    let after = browserMemoryMiB();
    while (after > before + slackMiB && Date.now() - saved < 15000) {
      await sleep(200);
      after = browserMemoryMiB();
    }
    const seconds = ((Date.now() - saved) / 1000).toFixed(1);
    console.log(`browser memory ${before.toFixed(0)} MiB before ${downloads} downloads of ${fileMiB} MiB, ` +
      `${after.toFixed(0)} MiB ${seconds} s after the last save`);
    assert.ok(after <= before + slackMiB, `the browser holds ${(after - before).toFixed(0)} MiB more ${seconds} s after the last save`);
    await workersBecome(page, 0, 'the downloads\' workers to end');
    assert.equal(await browserBlobs(context), 0, 'the browser still holds a Blob');
    assert.equal(await page.textContent('#recordsError'), '');
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
    await stub.close();
  }
}

// A file saved from the page as a user opens it stays in the browser's memory for the page's own
// margin and leaves it then (the step above shortens the margin; a margin grown to minutes would
// hold every file saved for minutes).
async function userMarginLetsGo({browser, webFolder}) {
  const [head, tail] = recordsReplyAround('user', 'edf');
  let reply = null;
  let sentAt = 0;
  const {stub, port} = await fileStandIn(webFolder, 'user', {edf: () => {
    reply = new GeneratedReply(head, userFileMiB << 20, tail);
    reply.sha256.then(() => { sentAt = Date.now(); });
    return reply;
  }});
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    step(`a page opened without ?savemargin= holds a saved ${userFileMiB} MiB file for its ${userMarginMs / 1000} s margin, ` +
      'then lets go of it');
    await page.goto(`http://127.0.0.1:${port}/?wsport=${port}#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    const button = page.locator('#recordsList button.link[data-file="user.edf"]:enabled');
    await button.waitFor({timeout: slow(10000)});
    const before = browserMemoryMiB();
    const [download] = await Promise.all([downloadOrFailure(page, 'user.edf', slow(60000)), button.click()]);
    assert.ok(sentAt > 0, 'the file was saved before the stand-in sent all of it');
    // The browser's memory from the save on, every 100 ms, until the file is gone or its bound.
    const heldMiB = userFileMiB / 2;
    const looks = [];
    for (;;) {
      looks.push({ms: Date.now() - sentAt, mib: browserMemoryMiB()});
      if (looks.at(-1).mib <= before + heldMiB || looks.at(-1).ms >= userGoneMs) break;
      await sleep(100);
    }
    const [first, last] = [looks[0], looks.at(-1)];
    const seconds = (last.ms / 1000).toFixed(1);
    console.log(`browser memory ${before.toFixed(0)} MiB before, ${first.mib.toFixed(0)} MiB at the save ` +
      `${(first.ms / 1000).toFixed(1)} s after the last byte was sent, ${last.mib.toFixed(0)} MiB ${seconds} s after it`);
    assert.ok(first.mib > before + heldMiB, `the saved file is not seen in the browser's memory (${first.mib.toFixed(0)} MiB ` +
      `at the save, ${before.toFixed(0)} MiB before)`);
    assert.ok(last.mib <= before + heldMiB, `the browser still holds ${(last.mib - before).toFixed(0)} MiB more ${seconds} s ` +
      `after the file was sent (the page's margin is ${userMarginMs / 1000} s)`);
    assert.ok(last.ms >= userHeldMs, `the browser let go of the file ${seconds} s after it was sent, before the page's ` +
      `${userMarginMs / 1000} s margin`);
    assert.equal(await sha256Of(await download.path()), await within(reply.sha256, 'the reply to end'),
      'the download differs from the file sent');
    await download.delete();
    await workersBecome(page, 0, 'the download\'s worker to end');
    assert.equal(await page.textContent('#recordsError'), '');
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
    await stub.close();
  }
}

await runDownloadTest(async (test) => {
  await downloadsLetGo(test);
  await userMarginLetsGo(test);
}, {withProgram: false});
