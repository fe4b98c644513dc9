// The API client of the web interface: one WebSocket to the program (port 1336 on the host that
// served the page), requests as JSON objects whose values are all strings, replies matched to
// requests in order (the server answers one socket's messages in the order they came).
// Replies that carry files go over HTTP instead (js/httprequest.js), where progress can be seen.
// The only unsolicited message is "controloptions"; it is announced as the event 'controls'.
// When the socket closes, every waiting request fails and the client reconnects once a second
// until the program answers again. A request without a reply for 30 s, or a reply that is not a
// JSON text while a request waits, ends the connection the same way at once (later replies could
// no longer be matched), without waiting for the close to complete. A connection that never opens
// may be one the program refuses (a page opened under a name that is not this machine's: the
// handshake is answered 403, which a page cannot see); the client then asks the program over HTTP
// whether it takes commands from this page and announces the answer ('refused').
// A failed request rejects with an Error whose `reason` says why: 'disconnected' (no connection
// when it was sent), 'closed' (the connection closed before its reply came), 'timeout' (no reply
// in time), 'invalid' (its reply was not a JSON text).
//
// Events (orvex.events): 'connected', 'disconnected' (true when replies were awaited), 'controls'
// (array), 'reply' (object, text length), 'bridge' (reply text handed over by the program's
// window), 'refused' (true when the program refuses this page's connections, false once it no
// longer does).
'use strict';

const orvex = (() => {
  const params = new URLSearchParams(location.search);
  const wsPort = Number(params.get('wsport')) || 1336;
  const requestTimeoutMs = 30000;   // replies carrying whole recordings take a while
  const events = new NotifyObject();
  const pending = [];              // {command, resolve, reject}, oldest first
  const bridgeQueue = [];          // messages for the window's message pump
  let socket = null;
  let connected = false;
  let retryTimer = null;
  let bytesReceived = 0;
  let lastAnswered = Promise.resolve();  // settles when the newest request has its outcome
  let refused = false;
  let checkingRefusal = false;
  let lastRefusalCheck = -Infinity;
  // While the connection fails, the question is asked at once and then at most this often (each
  // one a failed load in the browser's console while the program is down).
  const refusalCheckMs = 10000;
  // The program's answer to a command from a page it does not take as its own.
  const refusalText = 'Requests from pages of other sites are refused';

  function url() {
    const host = location.hostname || '127.0.0.1';
    return `ws://${host.includes(':') ? `[${host}]` : host}:${wsPort}`;
  }

  function failure(reason) {
    const error = new Error(reason);
    error.reason = reason;
    return error;
  }

  // Ends the connection `ws` for the page at once: the oldest waiting request fails with
  // `reason`, the others with 'closed', and the client reconnects.
  function drop(ws, reason) {
    if (socket !== ws) return;
    socket = null;
    const was = connected;
    const awaited = pending.length > 0;
    connected = false;
    if (pending.length) pending.shift().reject(failure(reason));
    while (pending.length) pending.shift().reject(failure('closed'));
    if (was) events.emit('disconnected', awaited);
    scheduleRetry();
    if (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN) ws.close();
  }

  function connect() {
    clearTimeout(retryTimer);
    retryTimer = null;
    let ws;
    try {
      ws = new WebSocket(url());
    } catch (e) {
      scheduleRetry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      connected = true;
      lastRefusalCheck = -Infinity;
      setRefused(false);
      events.emit('connected');
    };
    ws.onmessage = (msg) => {
      if (socket !== ws) return;
      let reply = null;
      if (typeof msg.data === 'string') {
        bytesReceived += msg.data.length;
        try {
          reply = JSON.parse(msg.data);
        } catch (e) { /* below */ }
      }
      if (!reply || typeof reply !== 'object') {
        // A broken reply: the one it answers cannot be told, so every later match is in doubt.
        if (pending.length) drop(ws, 'invalid');
        return;
      }
      events.emit('reply', reply, msg.data.length);
      const head = pending[0];
      if (head && head.command === reply.command) {
        pending.shift();
        head.resolve(reply);
      } else if (reply.command === 'controloptions') {
        events.emit('controls', reply.controls || []);
      }
    };
    ws.onclose = () => {
      if (!connected && socket === ws) checkRefusal();
      drop(ws, 'closed');
    };
    ws.onerror = () => {};  // onclose follows and reconnects
  }

  function setRefused(value) {
    if (refused === value) return;
    refused = value;
    events.emit('refused', value);
  }

  // Asks the program whether it takes commands from this page: the same rule decides for both
  // ports, and a POST carries the page's Origin as the WebSocket's handshake does.
  async function checkRefusal() {
    if (checkingRefusal || !/^https?:$/.test(location.protocol)) return;
    if (performance.now() - lastRefusalCheck < refusalCheckMs) return;
    lastRefusalCheck = performance.now();
    checkingRefusal = true;
    try {
      const response = await fetch(`${location.origin}/version`, {method: 'POST', cache: 'no-store'});
      const reply = await response.json();
      if (!connected) setRefused(!!reply && reply.result === false && reply.error === refusalText);
    } catch (e) {
      // No answer, or not the program's: nothing to say beyond "not connected".
    } finally {
      checkingRefusal = false;
    }
  }

  function scheduleRetry() {
    if (!retryTimer) retryTimer = setTimeout(connect, 1000);
  }

  // Sends one command; resolves with the reply envelope (also when "result" is false),
  // rejects (with a `reason`) when its reply cannot come.
  function request(command, args = {}) {
    const outcome = new Promise((resolve, reject) => {
      if (!socket || !connected) {
        reject(failure('disconnected'));
        return;
      }
      const message = {command};
      for (const [key, value] of Object.entries(args)) message[key] = String(value);
      const ws = socket;
      // A reply that never comes would leave every later reply matched to the wrong request:
      // start afresh on a new connection instead.
      const timer = setTimeout(() => drop(ws, 'timeout'), requestTimeoutMs);
      pending.push({
        command: command.toLowerCase(),
        resolve: (reply) => { clearTimeout(timer); resolve(reply); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
      socket.send(JSON.stringify(message));
    });
    lastAnswered = outcome.then(() => {}, () => {});
    return outcome;
  }

  // The program's window hands replies of bridged messages to this function.
  function parseMessage(text) {
    let reply = null;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      return;
    }
    events.emit('bridge', reply);
  }

  // The window's message pump collects the page's messages (as a JSON array of texts).
  window.grabMessages = () => {
    const text = JSON.stringify(bridgeQueue);
    bridgeQueue.length = 0;
    return text;
  };

  return {
    events,
    request,
    parseMessage,
    connect,
    // Settles once every request sent so far has its reply or has failed: the server has then
    // handled them, so a command sent afterwards another way (HTTP) takes effect after them.
    whenAnswered: () => lastAnswered,
    postToWindow: (text) => bridgeQueue.push(String(text)),
    // The same, unless that message already waits (a page the window does not pump, an ordinary
    // browser's, keeps at most one of each).
    postToWindowOnce: (text) => {
      if (!bridgeQueue.includes(String(text))) bridgeQueue.push(String(text));
    },
    get connected() { return connected; },
    get refused() { return refused; },
    get bytesReceived() { return bytesReceived; },
    get wsPort() { return wsPort; },
  };
})();

window.orvex = orvex;
