// Offers files to the user as downloads (the API's files as HttpRequest hands them over: object
// URLs of a worker that holds the files, with its FileHolder), with their sizes and progress in
// the page's language.
// A file stays in the browser's memory (in the program's window, the program's own) while its
// worker runs, however big; ending the worker frees it at once. The page never holds a file
// itself: a Blob the page held would stay until its garbage was collected, minutes later or never.
'use strict';

const Download = {
  // How long a file handed to the browser's save stays held after the save began. Chromium takes
  // the file at the click; the margin is for browsers that open the URL a moment later (the URL
  // ends with the worker that holds the file). `?savemargin=` in milliseconds changes it.
  saveMarginMs: Number(new URLSearchParams(location.search).get('savemargin')) || 10000,

  // The holder of each download link's file.
  holders: new WeakMap(),

  // Returns an <a> element that downloads `file` ({url, size}, held by `holder`) as `fileName`
  // when activated, as often as the user likes, until Download.clear() lets go of it.
  link(fileName, file, holder, label) {
    const a = document.createElement('a');
    a.href = file.url;
    a.download = fileName;
    a.textContent = label || fileName;
    a.className = 'download';
    a.dataset.size = String(file.size);
    Download.holders.set(a, holder);
    a.addEventListener('click', () => holder.use());
    return a;
  },

  // Empties `list` and lets go of the files its download links hold, once the margin of a save
  // begun from them has passed.
  clear(list) {
    const holders = new Set();
    for (const a of list.querySelectorAll('a.download')) holders.add(Download.holders.get(a));
    list.textContent = '';
    for (const holder of holders) if (holder) holder.release(Download.saveMarginMs);
  },

  // Hands `file` (held by `holder`) to the browser's save as `fileName`, once, and lets go of it
  // (of every file `holder` holds) when the save's margin has passed: within seconds of the save,
  // whatever the garbage collector does.
  save(fileName, file, holder) {
    const a = Download.link(fileName, file, holder);
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
    holder.release(Download.saveMarginMs);
  },

  // A size as its number (one decimal, from 1 KiB on) and unit: {value, unit}; rounded down when
  // `down` (an amount not yet complete never shows as more than it is).
  sizeParts(bytes, down = false) {
    if (bytes < 1024) return {value: bytes, unit: 'B'};
    const [scaled, unit] = bytes < 1048576 ? [bytes / 1024, 'KiB'] : [bytes / 1048576, 'MiB'];
    return {value: down ? Math.floor(scaled * 10) / 10 : Math.round(scaled * 10) / 10, unit};
  },

  // The parts in the page's language: "2.5 MiB", in Russian "2,5 МиБ".
  sizeText({value, unit}) {
    const number = unit === 'B' ? String(value) : value.toFixed(1);
    return `${App.language === 'ru' ? number.replace('.', ',') : number} ${App.t(unit)}`;
  },

  // A size with its unit in the page's language.
  humanSize(bytes) {
    return Download.sizeText(Download.sizeParts(bytes));
  },

  // How much of a file (or files) has arrived, in the page's language: "3.1 MiB of 40.0 MiB
  // (7 %)", or "3.1 MiB received" when its size is not known. Until the whole has come, what has
  // come shows rounded down and below the total (the last tenth of a unit as "39.9 MiB of
  // 40.0 MiB (99 %)"), and 100 % is said only of the whole.
  progressText(received, total) {
    if (!total) return App.f('{received} received', {received: Download.sizeText(Download.sizeParts(received, true))});
    const whole = received >= total;
    const all = Download.sizeParts(total);
    const part = whole ? all : Download.sizeParts(received, true);
    if (!whole && part.unit === all.unit && part.value >= all.value)
      part.value = Math.max(0, Math.round(all.value * 10 - 1) / 10);
    return App.f('{received} of {total} ({percent} %)', {received: Download.sizeText(part),
      total: Download.sizeText(all), percent: whole ? 100 : Math.min(99, Math.floor(received * 100 / total))});
  },
};

window.Download = Download;
