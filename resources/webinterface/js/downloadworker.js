// The worker behind HttpRequest (js/httprequest.js): fetches one command over HTTP and reads its
// reply as it arrives (ReplyReader), so that neither the reading nor the decoding of files of
// hundreds of MiB takes the page's thread from the live view. The page keeps the clock: it cuts a
// reply that stalls by ending this worker.
// The files stay here: the page gets an object URL made here for each, and the files leave the
// browser's memory the moment the page ends this worker (its URLs are revoked with it), whatever
// the page's garbage collector does. A Blob the page itself held would stay until a collection,
// which may not come for minutes.
//
// In:  {url, files} (files: the places of the reply's Base64 files, as ReplyReader takes them).
// Out: {type: 'progress', bodyBytes, fileBytes, total, whole} whenever bytes came (at most every
//      50 ms, and once more 50 ms after the last ones); total is the reply's Content-Length, 0
//      when the server gives none; whole once all of it came;
//      then {type: 'done', reply, urls} (each file as {url, size}: its object URL, made here, and
//      its bytes; urls: every such URL) or {type: 'failed', reason}: 'closed' (the
//      connection ended before the whole reply, or the reply was shorter than it said) or
//      'invalid' (not one JSON object; told only once the body ended whole, so that a body cut off
//      is named for the cut).
'use strict';

importScripts('replyreader.js');

const progressEveryMs = 50;

// Puts {url, size} with an object URL in place of every file (a Blob: nothing else the reader
// makes is one) of `value`, in place; adds the URLs to `urls`.
function offerFiles(value, urls) {
  for (const key of Object.keys(value)) {
    const item = value[key];
    if (item instanceof Blob) {
      const url = URL.createObjectURL(item);
      urls.push(url);
      value[key] = {url, size: item.size};
    } else if (item && typeof item === 'object') {
      offerFiles(item, urls);
    }
  }
  return urls;
}

self.onmessage = async (event) => {
  const {url, files} = event.data;
  let bodyBytes = 0;
  let total = 0;
  let reader = new ReplyReader({files});
  let invalid = false;
  let posted = -1;
  let lastPost = 0;
  let trailing = null;

  const progress = () => {
    clearTimeout(trailing);
    trailing = null;
    if (posted === bodyBytes) return;
    posted = bodyBytes;
    lastPost = performance.now();
    self.postMessage({type: 'progress', bodyBytes, fileBytes: reader ? reader.fileBytes : 0, total,
      whole: total > 0 && bodyBytes === total});
  };
  const arrived = () => {
    if (performance.now() - lastPost >= progressEveryMs) progress();
    else if (!trailing) trailing = setTimeout(progress, progressEveryMs);
  };
  const finish = (message) => {
    clearTimeout(trailing);
    self.postMessage(message);
  };

  let response;
  try {
    response = await fetch(url, {cache: 'no-store'});
  } catch (e) {
    finish({type: 'failed', reason: 'closed'});
    return;
  }
  if (!response.body) {
    finish({type: 'failed', reason: 'invalid'});
    return;
  }
  const declared = Number(response.headers.get('Content-Length'));
  total = Number.isSafeInteger(declared) && declared > 0 ? declared : 0;
  const body = response.body.getReader();
  progress();
  for (;;) {
    let piece;
    try {
      piece = await body.read();
    } catch (e) {
      finish({type: 'failed', reason: 'closed'});
      return;
    }
    if (piece.done) break;
    bodyBytes += piece.value.length;
    if (!invalid) {
      try {
        reader.push(piece.value);
      } catch (e) {
        // The rest is still read: a body cut off is named for the cut, not for its bytes.
        invalid = true;
        reader = null;
      }
    }
    arrived();
  }
  progress();
  if (total && bodyBytes !== total) {
    finish({type: 'failed', reason: 'closed'});
    return;
  }
  let reply = null;
  if (!invalid) {
    try {
      reply = reader.end();
    } catch (e) { /* below */ }
  }
  if (!reply) {
    finish({type: 'failed', reason: 'invalid'});
    return;
  }
  finish({type: 'done', reply, urls: offerFiles(reply, [])});
};
