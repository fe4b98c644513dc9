// The browser lets go of each file the page downloaded: a 150 MiB file of an earlier recording,
// downloaded twice in a row from its button, each time equal to the byte, leaves the browser's
// memory where it was within 15 s of the last save, with no garbage collection forced, no worker
// of the page left and no Blob held. The files come from the stand-in (wsstub.mjs), made as they
// are sent: what is measured is the browser, at the same pace on every build of the program (the
// program's own downloads: tst_webdownloadprogram.mjs; its window's memory: tst_windowsaves).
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

await runDownloadTest(downloadsLetGo, {withProgram: false});
