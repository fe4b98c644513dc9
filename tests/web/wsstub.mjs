// A WebSocket server that stands in for the program's API in browser tests of failures the
// program does not make on demand: it answers each JSON command through `answer(message, reply)`
// and can cut a connection in the middle of a reply. Plain node (RFC 6455 framing, text frames
// only); listens on a free port of 127.0.0.1.
// On the same port it can stand in for the program's HTTP side too (options): the web folder's
// files, and commands over HTTP answered through `http(command, args)` whole, cut off, piece by
// piece as the test says (HeldReply), or made as they are sent (GeneratedReply, a file of any
// size), so that the page's own origin is the stand-in.
//
// answer(message, client) returns what to do with one command: a reply object (sent as one text
// frame), a string (sent as it is, one text frame), or {cutAfter: bytes, of: size} (a text frame
// announcing `size` bytes, of which only `bytes` are sent before the connection is destroyed).
// While `accepting` is false, new connections are refused (the handshake is never answered and
// the socket closes), so a test decides when a page may reconnect.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const handshakeGuid = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frameHead(size) {
  if (size < 126) return Buffer.from([0x81, size]);
  if (size < 65536) {
    const head = Buffer.from([0x81, 126, 0, 0]);
    head.writeUInt16BE(size, 2);
    return head;
  }
  const head = Buffer.alloc(10);
  head[0] = 0x81;
  head[1] = 127;
  head.writeBigUInt64BE(BigInt(size), 2);
  return head;
}

// Reads the client's (masked) frames out of `buffer`: calls onText for each whole text frame and
// returns the bytes not used yet. A close frame ends the connection.
function readFrames(buffer, socket, onText) {
  for (;;) {
    if (buffer.length < 2) return buffer;
    const opcode = buffer[0] & 0x0f;
    let size = buffer[1] & 0x7f;
    let at = 2;
    if (size === 126) {
      if (buffer.length < 4) return buffer;
      size = buffer.readUInt16BE(2);
      at = 4;
    } else if (size === 127) {
      if (buffer.length < 10) return buffer;
      size = Number(buffer.readBigUInt64BE(2));
      at = 10;
    }
    if (buffer.length < at + 4 + size) return buffer;
    const mask = buffer.subarray(at, at + 4);
    const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + size));
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    buffer = buffer.subarray(at + 4 + size);
    if (opcode === 0x8) {
      socket.end(Buffer.from([0x88, 0]));
      return Buffer.alloc(0);
    }
    if (opcode === 0x1) onText(payload.toString('utf8'));
  }
}

// An HTTP reply the test sends piece by piece: its head (with the whole body's Content-Length)
// goes out with the first piece, `send(bytes)` sends the next bytes, `cut()` destroys the
// connection. `requested` resolves once the page asked; `closed` once the connection is gone.
export class HeldReply {
  constructor(text) {
    this.body = Buffer.from(text, 'utf8');
    this.sent = 0;
    this.response = null;
    this.requested = new Promise((resolve) => { this.onRequest = resolve; });
    this.closed = new Promise((resolve) => { this.onClose = resolve; });
  }

  attach(response) {
    this.response = response;
    response.on('close', () => this.onClose());
    this.onRequest();
  }

  send(bytes = this.body.length - this.sent) {
    if (!this.sent) {
      this.response.writeHead(200, {'Content-Type': 'text/json; charset=UTF-8',
        'Content-Length': this.body.length});
    }
    const end = Math.min(this.body.length, this.sent + bytes);
    const piece = this.body.subarray(this.sent, end);
    this.sent = end;
    if (end === this.body.length) this.response.end(piece);
    else this.response.write(piece);
  }

  cut() {
    this.response.socket?.destroy();
  }
}

// An HTTP reply carrying a file of `size` random bytes as Base64 between `head` and `tail` (the
// JSON around it), made piece by piece as the page reads it: never held whole, so a reply past
// what a browser string can hold costs the test a few MiB. `sha256` resolves to the file's
// SHA-256 (hex) once all of it was sent.
export class GeneratedReply {
  constructor(head, size, tail) {
    this.head = Buffer.from(head, 'utf8');
    this.tail = Buffer.from(tail, 'utf8');
    this.size = size;
    this.length = this.head.length + 4 * Math.ceil(size / 3) + this.tail.length;
    this.requested = new Promise((resolve) => { this.onRequest = resolve; });
    this.sha256 = new Promise((resolve) => { this.onHash = resolve; });
  }

  async attach(response) {
    this.onRequest();
    let gone = false;
    response.on('close', () => { gone = true; });
    const drained = () => new Promise((resolve) => {
      const done = () => { response.off('drain', done); response.off('close', done); resolve(); };
      response.on('drain', done);
      response.on('close', done);
    });
    response.writeHead(200, {'Content-Type': 'text/json; charset=UTF-8', 'Content-Length': this.length});
    response.write(this.head);
    const hash = crypto.createHash('sha256');
    // A multiple of 3 bytes: each piece's Base64 continues the one before.
    const piece = 3 << 20;
    for (let left = this.size; left > 0 && !gone;) {
      const bytes = crypto.randomBytes(Math.min(left, piece));
      hash.update(bytes);
      left -= bytes.length;
      if (!response.write(bytes.toString('base64'))) await drained();
    }
    if (gone) return;
    response.end(this.tail);
    this.onHash(hash.digest('hex'));
  }
}

export class WebSocketStub {
  // options: webFolder (files served at their paths, "/" being index.html), http(command, args)
  // (what to answer a command over HTTP: an object or a string sent whole, {cutAfter, of} as
  // for WebSocket replies, a HeldReply or a GeneratedReply).
  constructor(answer, options = {}) {
    this.answer = answer;
    this.options = options;
    this.accepting = true;
    this.connections = 0;
    this.commands = [];
    this.httpCommands = [];
    this.sockets = new Set();
    this.server = http.createServer((request, response) => this.serveHttp(request, response));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
    this.server.on('upgrade', (request, socket) => this.upgrade(request, socket));
  }

  async listen() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this.port;
  }

  serveHttp(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    const folder = this.options.webFolder;
    if (folder) {
      const file = path.resolve(folder, `.${url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname)}`);
      if (file.startsWith(path.resolve(folder) + path.sep) && fs.statSync(file, {throwIfNoEntry: false})?.isFile()) {
        // As the program names them: a worker's scripts load only as JavaScript.
        const types = {'.html': 'text/html; charset=UTF-8', '.js': 'application/javascript; charset=UTF-8',
          '.css': 'text/css'};
        response.writeHead(200, {'Cache-Control': 'no-store',
          'Content-Type': types[path.extname(file)] || 'application/octet-stream'}).end(fs.readFileSync(file));
        return;
      }
    }
    const command = url.pathname.slice(1).toLowerCase();
    const args = Object.fromEntries(url.searchParams);
    const what = this.options.http && this.options.http(command, args);
    this.httpCommands.push({command, ...args});
    if (what === undefined || what === null) {
      response.writeHead(404).end();
    } else if (what instanceof HeldReply || what instanceof GeneratedReply) {
      what.attach(response);
    } else if (typeof what === 'object' && 'cutAfter' in what) {
      response.writeHead(200, {'Content-Type': 'text/json; charset=UTF-8', 'Content-Length': what.of});
      response.write(Buffer.alloc(what.cutAfter, 0x41), () => response.socket.destroy());
    } else {
      const body = Buffer.from(typeof what === 'string' ? what : JSON.stringify(what), 'utf8');
      response.writeHead(200, {'Content-Type': 'text/json; charset=UTF-8', 'Content-Length': body.length})
        .end(body);
    }
  }

  upgrade(request, socket) {
    if (!this.accepting) {
      socket.destroy();
      return;
    }
    const accept = crypto.createHash('sha1')
      .update(request.headers['sec-websocket-key'] + handshakeGuid).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    this.connections++;
    socket.on('error', () => {});
    let pendingBytes = Buffer.alloc(0);
    socket.on('data', (bytes) => {
      pendingBytes = readFrames(Buffer.concat([pendingBytes, bytes]), socket, (text) => {
        let message = null;
        try {
          message = JSON.parse(text);
        } catch (e) {
          return;
        }
        this.commands.push(message);
        this.reply(socket, this.answer(message));
      });
    });
  }

  reply(socket, what) {
    if (socket.destroyed || what === undefined || what === null) return;
    if (typeof what === 'object' && 'cutAfter' in what) {
      socket.write(Buffer.concat([frameHead(what.of), Buffer.alloc(what.cutAfter, 0x41)]),
        () => socket.destroy());
      return;
    }
    const payload = Buffer.from(typeof what === 'string' ? what : JSON.stringify(what), 'utf8');
    socket.write(Buffer.concat([frameHead(payload.length), payload]));
  }

  async close() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
