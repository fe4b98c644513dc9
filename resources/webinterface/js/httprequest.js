// Commands whose replies are big (files in Base64) go over HTTP to the page's own origin instead
// of the WebSocket: a WebSocket hands over a message only whole, so a slow reply could not be told
// from a dead one and could show no progress. The reply is fetched and read as it arrives in a
// worker (js/downloadworker.js with js/replyreader.js): the files' Base64 is decoded piece by
// piece into Blobs there, so a reply of any size is taken whole (a browser string could not hold
// one past about 384 MiB of file) and the page's own thread, which draws the live view, only
// hears of the progress. The request is cut only when nothing has arrived for `idleLimitMs`
// (30 s; `?idlelimit=` in milliseconds changes it), however long the whole takes; that clock is
// the page's.
// The HTTP API answers with the same JSON envelope as the WebSocket.
//
// HttpRequest.send(command, args, onProgress, files) resolves with {reply, holder}: the reply
// envelope (also when "result" is false), in which each string value at one of the places `files`
// names (see ReplyReader) is the decoded file as {url, size} (an object URL and its bytes), or
// null when it was not Base64; and the FileHolder of those files (null when the reply has none).
// The files live in the worker that read them, not in the page: they stay usable until
// holder.release() ends it, and then leave the browser's memory at once. It rejects with an
// Error whose `reason` says why there is no reply: 'disconnected' (the page has no connection to
// the program), 'closed' (the connection closed before the reply was whole), 'stalled' (nothing
// arrived for idleLimitMs), 'invalid' (the reply was not a JSON object).
// onProgress(received, total) is called as bytes arrive, in bytes of the files: received is what
// has been decoded, total the files' size as the reply's length tells it (3/4 of it, the Base64
// of the files being nearly all of it; received itself once the whole reply came), 0 when the
// server does not say.
'use strict';

// The files of one reply, held by the worker that read them. Their object URLs are the worker's
// and end with it: the worker is kept until a save begun from one of them has surely opened its
// URL (Chromium opens it at the click; other browsers a moment later), then ended, which frees
// every file at once.
class FileHolder {
  constructor(worker, urls) {
    this.worker = worker;
    this.urls = new Set(urls);
    this.lastUse = -Infinity;
    this.timer = null;
  }

  // Whether `file` is one of the files held here ({url, size} with one of their URLs; a value
  // of the reply's JSON cannot be, as the URLs are new).
  holds(file) {
    return Boolean(file) && typeof file === 'object' && this.urls.has(file.url);
  }

  // A save was begun from one of the files now.
  use() {
    this.lastUse = performance.now();
  }

  // Lets go of the files once `marginMs` have passed since the last save begun from them (at once
  // when there was none as recent); a use meanwhile puts the end off again.
  release(marginMs) {
    if (!this.worker) return;
    clearTimeout(this.timer);
    const left = this.lastUse + marginMs - performance.now();
    if (left > 0) {
      this.timer = setTimeout(() => this.release(marginMs), left);
      return;
    }
    this.worker.terminate();
    this.worker = null;
    // In the program's window the files were in the program's own memory: it gives it back.
    orvex.postToWindowOnce('filesLetGo');
  }
}

const HttpRequest = (() => {
  const params = new URLSearchParams(location.search);
  const idleLimitMs = Number(params.get('idlelimit')) || 30000;

  function failure(reason) {
    const error = new Error(reason);
    error.reason = reason;
    return error;
  }

  function url(command, args) {
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(args)) query.set(key, String(value));
    const text = query.toString();
    return `${location.origin}/${encodeURIComponent(command)}${text ? `?${text}` : ''}`;
  }

  function send(command, args = {}, onProgress = () => {}, files = []) {
    if (!orvex.connected) return Promise.reject(failure('disconnected'));
    return new Promise((resolve, reject) => {
      let worker;
      try {
        worker = new Worker('js/downloadworker.js');
      } catch (e) {
        reject(failure('closed'));
        return;
      }
      let timer = null;
      const settle = (outcome, keep = false) => {
        clearTimeout(timer);
        // Ending the worker ends its request too, and lets go of whatever it read.
        if (!keep) worker.terminate();
        worker.onmessage = null;
        worker.onerror = null;
        outcome();
      };
      // Re-armed by every piece: only silence counts, not the time the whole takes.
      const rearm = () => {
        clearTimeout(timer);
        timer = setTimeout(() => settle(() => reject(failure('stalled'))), idleLimitMs);
      };
      worker.onmessage = (event) => {
        const message = event.data;
        if (message.type === 'progress') {
          rearm();
          onProgress(message.fileBytes, message.whole ? message.fileBytes : Math.floor(message.total * 3 / 4));
        } else if (message.type === 'done') {
          const keep = message.urls.length > 0;
          settle(() => resolve({reply: message.reply, holder: keep ? new FileHolder(worker, message.urls) : null}), keep);
        } else {
          settle(() => reject(failure(message.reason || 'invalid')));
        }
      };
      worker.onerror = (event) => {
        event.preventDefault();
        settle(() => reject(failure('closed')));
      };
      rearm();
      worker.postMessage({url: url(command, args), files});
    });
  }

  return {send, idleLimitMs};
})();

window.HttpRequest = HttpRequest;
