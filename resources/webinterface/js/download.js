// Offers bytes to the user as a file download (Base64 text as the API sends files).
'use strict';

const Download = {
  bytesFromBase64(text) {
    // Browsers that decode Base64 straight into bytes spare the binary text and the copy loop.
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  },

  // Returns an <a> element that downloads the file when activated.
  link(fileName, base64, label) {
    const blob = new Blob([Download.bytesFromBase64(base64)], {type: 'application/octet-stream'});
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = fileName;
    a.textContent = label || fileName;
    a.className = 'download';
    a.dataset.size = String(blob.size);
    return a;
  },

  // A size with its unit in the page's language.
  humanSize(bytes) {
    if (bytes < 1024) return `${bytes} ${App.t('B')}`;
    if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} ${App.t('KiB')}`;
    return `${(bytes / 1048576).toFixed(1)} ${App.t('MiB')}`;
  },

  // How much of a reply has arrived, in the page's language: "3.1 MiB of 40.0 MiB (7 %)", or
  // "3.1 MiB received" when its size is not known.
  progressText(received, total) {
    if (!total) return App.f('{received} received', {received: Download.humanSize(received)});
    return App.f('{received} of {total} ({percent} %)', {received: Download.humanSize(received),
      total: Download.humanSize(total), percent: Math.floor(received * 100 / total)});
  },
};

window.Download = Download;
