// A file whose Base64 is longer than the longest string a browser holds (0x1FFFFFE8 characters in
// Chromium): 390 MiB of random bytes, 545 million characters of Base64 made by the stand-in
// (wsstub.mjs) as it is sent, download from Earlier recordings equal to the byte, a piece at a
// time, with the progress shown in the file's own size on the way.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {downloadOrFailure, fileStandIn, percentOf, recordsReplyAround, runDownloadTest, sha256Of, slow, step,
  watchErrors, watchProgress, within} from './downloadcheck.mjs';
import {GeneratedReply} from './wsstub.mjs';

const hugeSize = 390 << 20;

async function pastTheLongestString({browser, webFolder}) {
  const [head, tail] = recordsReplyAround('huge', 'edf');
  const huge = new GeneratedReply(head, hugeSize, tail);
  const {stub, port} = await fileStandIn(webFolder, 'huge', {edf: () => huge});
  const context = await browser.newContext({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const page = await context.newPage();
  const pageErrors = watchErrors(page);
  try {
    step('a file past the longest string a browser holds downloads whole, a piece at a time');
    await page.goto(`http://127.0.0.1:${port}/?wsport=${port}#recording`);
    await page.waitForSelector('#connState.on', {timeout: slow(10000)});
    const button = page.locator('#recordsList button.link[data-file="huge.edf"]');
    await button.waitFor({timeout: slow(10000)});
    await watchProgress(page, '#recordsList .progress[data-file="huge.edf"]', 'huge.edf');
    const [hugeDownload] = await Promise.all([downloadOrFailure(page, 'huge.edf', slow(90000)), button.click()]);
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
    assert.deepEqual(pageErrors, [], 'page errors');
  } finally {
    await context.close();
    await stub.close();
  }
}

await runDownloadTest(pastTheLongestString, {withProgram: false});
