// Live view of the web interface in headless Chromium (default flags, software rendering),
// against the running program with the signal generator, for three device shapes:
// 8 ch x 250 Hz, 21 ch x 500 Hz and 32 ch x 1000 Hz. Per shape, over a measured span:
//   - frames per second of the live view, the 95th-percentile frame interval and the drawing
//     time per frame; as the reference, the frame rate of a bare requestAnimationFrame loop in
//     the same browser (the display's rate), and the ratio of the two;
//   - frames per second that show new samples;
//   - time from a sample entering the engine to its trace on screen: the program stamps each
//     reply with its clock; the samples of a reply entered the engine (together, in the device's
//     blocks) after the previous reply and before this one, so each latency is the middle of the
//     span [from this reply, from the one before]; the median is taken over the middle sample of
//     every reply (the median sample), the span's two ends are given too, and the same for the
//     newest sample of every reply;
//   - WebSocket bytes per second received by the page (all replies, and the sample replies).
// With --download-mib N it then downloads a file of N MiB from Earlier recordings beside the
// 8 x 250 live view and gives the frame and sample rates without a download, during it and without
// again, and the ratios of the download's span to the quiet ones (on a machine with cores to
// spare the frame rate keeps at least 0.8 of its quiet rate).
// With --memory-minutes N it then keeps the 21 x 500 live view open for N minutes and samples
// the page's JavaScript heap after a forced garbage collection every 30 s.
//
// Usage: tests/web/run-isolated.sh node bench/web/liveview.mjs <orvex binary> <web folder>
//          [--seconds S] [--download-mib N] [--memory-minutes N]
//          [--screenshot file.png (of the 8-channel view)]
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const harness = await import(path.join(here, '../../tests/web/harness.mjs'));
const {liveViewRatesAroundDownload, writeRandomFile} = await import(path.join(here, '../../tests/web/downloadcheck.mjs'));
const {Program, channelNames, httpBase, launchBrowser, makeHome, sleep} = harness;

const args = process.argv.slice(2);
const [binary, webFolder] = args;
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const seconds = option('--seconds', 10);
const memoryMinutes = option('--memory-minutes', 0);
const downloadMiB = option('--download-mib', 0);
const screenshotIndex = args.indexOf('--screenshot');
const screenshot = screenshotIndex >= 0 ? args[screenshotIndex + 1] : '';
const shapes = [{channels: 8, rate: 250}, {channels: 21, rate: 500}, {channels: 32, rate: 1000}];

function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

async function bareFrameRate(browser) {
  const page = await browser.newPage({viewport: {width: 1366, height: 768}});
  await page.setContent('<canvas id="c" width="1300" height="700"></canvas>');
  const fps = await page.evaluate((ms) => new Promise((resolve) => {
    let frames = 0;
    const start = performance.now();
    const tick = (now) => {
      frames++;
      if (now - start < ms) requestAnimationFrame(tick);
      else resolve(frames * 1000 / (now - start));
    };
    requestAnimationFrame(tick);
  }), 3000);
  await page.close();
  return fps;
}

async function openLiveView(browser, program, shape) {
  const reply = await program.command('startdevice', {sn: 'GeneratorDevice'});
  if (!reply.result) throw new Error(`startdevice: ${JSON.stringify(reply)}`);
  const page = await browser.newPage({viewport: {width: 1366, height: 768}, acceptDownloads: true});
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${httpBase}/?mode=noburger#live`);
  await page.waitForFunction((n) => window.orvexLive && window.orvexLive.view.names.length === n &&
    window.orvexLive.feedStats.samples > 0, shape.channels, {timeout: 30000});
  return {page, errors};
}

async function measure(page) {
  await page.evaluate(() => {
    window.orvexLive.view.resetStats();
    window.benchBytes = orvex.bytesReceived;
    window.benchSampleBytes = window.orvexLive.feedStats.bytes;
    window.benchStart = performance.now();
  });
  await sleep(seconds * 1000);
  return page.evaluate(() => {
    const s = window.orvexLive.view.stats;
    const elapsed = (performance.now() - window.benchStart) / 1000;
    return {elapsed, frames: s.frames, newDataFrames: s.newDataFrames, intervals: s.intervals,
      drawMs: s.drawMs, latencies: s.latencies, newestLatencies: s.newestLatencies,
      bytes: orvex.bytesReceived - window.benchBytes,
      sampleBytes: window.orvexLive.feedStats.bytes - window.benchSampleBytes,
      delayMs: window.orvexLive.view.playoutDelay() * 1000 / window.orvexLive.view.rate,
      chunks: window.orvexLive.view.chunks.slice()};
  });
}

const results = [];
const browser = await launchBrowser();
try {
  const bare = await bareFrameRate(browser);
  console.log(`reference: bare requestAnimationFrame loop ${bare.toFixed(1)} fps`);
  for (const shape of shapes) {
    const home = makeHome(webFolder, {channels: channelNames(shape.channels), rate: shape.rate});
    const program = new Program(binary, home);
    await program.start();
    try {
      const {page, errors} = await openLiveView(browser, program, shape);
      await sleep(3000);                           // warm-up: backlog drawn, play-out settled
      const m = await measure(page);
      const fps = m.frames / m.elapsed;
      const mid = (pairs) => pairs.map(([from, to]) => (from + to) / 2);
      const low = percentile(m.latencies.map((p) => p[0]), 50);
      const high = percentile(m.latencies.map((p) => p[1]), 50);
      const r = {
        shape: `${shape.channels} ch x ${shape.rate} Hz`,
        fps: +fps.toFixed(1), ratioToBare: +(fps / bare).toFixed(3),
        p95FrameMs: +percentile(m.intervals, 95).toFixed(1),
        drawMsMedian: +percentile(m.drawMs, 50).toFixed(2), drawMsP95: +percentile(m.drawMs, 95).toFixed(2),
        newDataFps: +(m.newDataFrames / m.elapsed).toFixed(1),
        latencyMedianMs: +percentile(mid(m.latencies), 50).toFixed(0),
        latencyMedianSpanMs: [+low.toFixed(0), +high.toFixed(0)],
        latencyP95Ms: +percentile(mid(m.latencies), 95).toFixed(0),
        newestSampleLatencyMedianMs: +percentile(mid(m.newestLatencies), 50).toFixed(0),
        wsBytesPerSecond: Math.round(m.bytes / m.elapsed),
        sampleBytesPerSecond: Math.round(m.sampleBytes / m.elapsed),
        playoutDelayMs: +m.delayMs.toFixed(0),
        recentBurstSamples: m.chunks.join(' '),
        consoleErrors: errors.length,
      };
      results.push(r);
      console.log(JSON.stringify(r));
      if (screenshot && shape.channels === 8) {
        await page.screenshot({path: screenshot});
        console.log(`screenshot: ${screenshot}`);
      }
      if (downloadMiB > 0 && shape.channels === 8) {
        writeRandomFile(path.join(home, 'Documents/Calvarin/big.edf'), downloadMiB << 20);
        // The file's button is drawn on the Recording page; the download starts from it while
        // the live view is shown.
        await page.evaluate(() => { location.hash = 'recording'; });
        await page.locator('#recordsList button.link[data-file="big.edf"]').waitFor({timeout: 30000});
        await page.evaluate(() => { location.hash = 'live'; });
        await sleep(3000);
        const {before, during, after, ratios} = await liveViewRatesAroundDownload(page, 'big.edf');
        const download = {downloadMiB, before, during, after, ratios};
        results.push(download);
        console.log(JSON.stringify(download));
      }
      if (memoryMinutes > 0 && shape.channels === 21) {
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Performance.enable');
        const samples = [];
        const end = Date.now() + memoryMinutes * 60000;
        while (true) {
          await cdp.send('HeapProfiler.collectGarbage');
          const {metrics} = await cdp.send('Performance.getMetrics');
          const get = (name) => (metrics.find((x) => x.name === name) || {}).value;
          const sample = {minute: +((memoryMinutes * 60000 - (end - Date.now())) / 60000).toFixed(2),
            heapMB: +(get('JSHeapUsedSize') / 1048576).toFixed(2), nodes: get('Nodes'),
            listeners: get('JSEventListeners')};
          samples.push(sample);
          console.log(`memory ${JSON.stringify(sample)}`);
          if (Date.now() >= end) break;
          await sleep(Math.min(30000, Math.max(0, end - Date.now())));
        }
        results.push({memory: samples});
      }
      await page.close();
    } finally {
      await program.stop();
      fs.rmSync(home, {recursive: true, force: true});
    }
  }
  results.unshift({bareFps: +bare.toFixed(1), seconds});
  console.log(JSON.stringify(results, null, 1));
} finally {
  await browser.close();
}
