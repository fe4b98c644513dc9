// Commands whose replies are big (files in Base64) go over HTTP to the page's own origin instead
// of the WebSocket: a WebSocket hands over a message only whole, so a slow reply could not be told
// from a dead one and could show no progress. Here the body is read as it arrives, progress is
// reported per piece, and the request is cut only when nothing has arrived for `idleLimitMs`
// (30 s; `?idlelimit=` in milliseconds changes it), however long the whole takes.
// The HTTP API answers with the same JSON envelope as the WebSocket.
//
// HttpRequest.send(command, args, onProgress) resolves with the reply envelope (also when
// "result" is false) and rejects with an Error whose `reason` says why there is none:
// 'disconnected' (the page has no connection to the program), 'closed' (the connection closed
// before the reply was whole), 'stalled' (nothing arrived for idleLimitMs), 'invalid' (the reply
// was not a JSON object). onProgress(received, total) is called as bytes arrive; total is the
// reply's Content-Length, 0 when the server does not say.
'use strict';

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
    return `/${encodeURIComponent(command)}${text ? `?${text}` : ''}`;
  }

  // The body's bytes in one array. With a known size the pieces are copied into place as they
  // come, so a reply of hundreds of MiB is held once, not once more as a list of pieces.
  class Body {
    constructor(total) {
      // A size beyond what is sane to set aside at once grows as the bytes come instead.
      this.bytes = new Uint8Array(Math.min(total, 1 << 30) || 65536);
      this.length = 0;
    }

    add(piece) {
      if (this.length + piece.length > this.bytes.length) {
        const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.length + piece.length));
        grown.set(this.bytes.subarray(0, this.length));
        this.bytes = grown;
      }
      this.bytes.set(piece, this.length);
      this.length += piece.length;
    }

    json() {
      let reply = null;
      try {
        reply = JSON.parse(new TextDecoder().decode(this.bytes.subarray(0, this.length)));
      } catch (e) { /* below */ }
      this.bytes = null;
      if (!reply || typeof reply !== 'object' || Array.isArray(reply)) throw failure('invalid');
      return reply;
    }
  }

  async function send(command, args = {}, onProgress = () => {}) {
    if (!orvex.connected) throw failure('disconnected');
    const controller = new AbortController();
    let stalled = false;
    let timer = null;
    // Re-armed by every piece: only silence counts, not the time the whole takes.
    const rearm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        stalled = true;
        controller.abort();
      }, idleLimitMs);
    };
    const lost = () => failure(stalled ? 'stalled' : 'closed');
    rearm();
    try {
      let response;
      try {
        response = await fetch(url(command, args), {signal: controller.signal, cache: 'no-store'});
      } catch (e) {
        throw lost();
      }
      if (!response.body) throw failure('invalid');
      const declared = Number(response.headers.get('Content-Length'));
      const total = Number.isSafeInteger(declared) && declared > 0 ? declared : 0;
      const body = new Body(total);
      const reader = response.body.getReader();
      onProgress(0, total);
      for (;;) {
        let piece;
        try {
          piece = await reader.read();
        } catch (e) {
          throw lost();
        }
        if (piece.done) break;
        rearm();
        body.add(piece.value);
        onProgress(body.length, total);
      }
      clearTimeout(timer);
      if (total && body.length !== total) throw failure('closed');
      return body.json();
    } catch (e) {
      // A reply too big for the page's memory is as unusable as a broken one.
      throw e.reason ? e : failure('invalid');
    } finally {
      clearTimeout(timer);
    }
  }

  return {send, idleLimitMs};
})();

window.HttpRequest = HttpRequest;
