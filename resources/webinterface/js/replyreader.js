// Reads a JSON reply of any size as its bytes arrive, without ever holding the whole text: the
// string values at the chosen places (the files, in Base64) are decoded as they come into binary
// pieces and end as a Blob; every other value is built as JSON.parse would build it.
// A browser string holds at most about 512 Mi characters (the Base64 of about 384 MiB), and
// turning a long text into bytes at once stalls the thread for seconds; here each piece of the
// body costs work in proportion to its own size.
//
//   const reader = new ReplyReader({files: [['files', '*'], ['files', '*', 'data']]});
//   reader.push(bytes) for each piece (a Uint8Array), then reader.end() returns the reply.
//
// `files`: paths of the string values that carry Base64; a path names object keys and array
// indexes from the top, '*' standing for any. Such a value becomes a Blob of its bytes, or null
// when it is not Base64 (the text atob takes: standard alphabet, ASCII white space anywhere,
// padding at the end or none). A value of another type at such a place stays as it is.
// `fileBytes` counts the file bytes decoded so far.
// push() and end() throw an Error whose `reason` is 'invalid' when the body is not one JSON object
// (or holds a text other than a file past `textLimit` characters, or nests deeper than
// `depthLimit`); the reader is then spent.
// No DOM: runs in a worker (js/downloadworker.js) as well as in a page or node.
'use strict';

const ReplyReader = (() => {
  // Base64 values of the bytes of a JSON string; 64: the space, which atob skips; 65: anything
  // else (the other white space atob skips may come only escaped: raw, it ends the JSON text).
  const SKIP = 64;
  const OTHER = 65;
  const alphabet = new Uint8Array(256).fill(OTHER);
  const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < letters.length; i++) alphabet[letters.charCodeAt(i)] = i;
  alphabet[0x20] = SKIP;
  const whiteSpace = [0x20, 0x09, 0x0a, 0x0c, 0x0d];

  const QUOTE = 0x22;
  const BACKSLASH = 0x5c;
  const PAD = 0x3d;

  function invalid() {
    const error = new Error('invalid');
    error.reason = 'invalid';
    return error;
  }

  // Decodes one Base64 text handed over in pieces into Blob parts of `pieceBytes` each.
  class Base64Sink {
    constructor(pieceBytes, counter) {
      // Grows up to a piece: a small file takes little.
      this.pieceBytes = pieceBytes;
      this.out = new Uint8Array(Math.min(pieceBytes, 65536));
      this.used = 0;
      this.parts = [];
      this.quad = 0;        // the bits of the characters of the group not yet complete
      this.count = 0;       // how many characters that group holds (0..3)
      this.pad = 0;         // '=' seen: only more '=' and white space may follow
      this.bad = false;
      this.counter = counter;
    }

    // Room for at least one more group: the buffer grows, or its bytes go to a Blob part.
    makeRoom() {
      if (this.out.length < this.pieceBytes) {
        const grown = new Uint8Array(Math.min(this.pieceBytes, this.out.length * 4));
        grown.set(this.out.subarray(0, this.used));
        this.out = grown;
      } else {
        this.flush();
      }
    }

    flush() {
      if (!this.used) return;
      // The Blob copies the bytes (at about 100 MB/s in Chromium, the dearest step here; pieces
      // of several MiB cost least): the buffer is used again.
      this.parts.push(new Blob([this.out.subarray(0, this.used)]));
      this.counter.flushedBytes += this.used;
      this.used = 0;
    }

    // Decodes bytes[from..to) up to the first byte that is neither of the alphabet nor white
    // space; returns its index (or `to`).
    run(bytes, from, to) {
      let i = from;
      if (this.pad || this.bad) {
        for (; i < to; i++) {
          const v = alphabet[bytes[i]];
          if (v === OTHER) return i;
          if (v !== SKIP) this.bad = true;
        }
        return i;
      }
      let out = this.out;
      let room = out.length - 3;
      let quad = this.quad;
      let count = this.count;
      let used = this.used;
      for (; i < to; i++) {
        // Four characters at once while they are all of the alphabet (the common case).
        if (count === 0) {
          while (i + 4 <= to && used <= room) {
            const a = alphabet[bytes[i]];
            const b = alphabet[bytes[i + 1]];
            const c = alphabet[bytes[i + 2]];
            const d = alphabet[bytes[i + 3]];
            if ((a | b | c | d) & SKIP) break;
            const group = (a << 18) | (b << 12) | (c << 6) | d;
            out[used] = group >> 16;
            out[used + 1] = (group >> 8) & 255;
            out[used + 2] = group & 255;
            used += 3;
            i += 4;
          }
          if (used > room) {
            this.used = used;
            this.makeRoom();
            out = this.out;
            room = out.length - 3;
            used = this.used;
          }
          if (i >= to) break;
        }
        const v = alphabet[bytes[i]];
        if (v < SKIP) {
          quad = (quad << 6) | v;
          if (++count === 4) {
            out[used] = quad >> 16;
            out[used + 1] = (quad >> 8) & 255;
            out[used + 2] = quad & 255;
            used += 3;
            quad = 0;
            count = 0;
            if (used > room) {
              this.used = used;
              this.makeRoom();
              out = this.out;
              room = out.length - 3;
              used = this.used;
            }
          }
        } else if (v === OTHER) {
          break;
        }
      }
      this.quad = quad;
      this.count = count;
      this.used = used;
      return i;
    }

    // One character that run() stopped at (or one from an escape sequence): '=', white space,
    // or one that is not Base64.
    other(code) {
      if (whiteSpace.includes(code)) return;
      if (code < 128 && alphabet[code] < SKIP) {
        // From an escape such as \/ .
        const one = new Uint8Array([code]);
        this.run(one, 0, 1);
        return;
      }
      if (code !== PAD || this.bad) {
        this.bad = true;
        return;
      }
      // Padding closes a group of two or three characters.
      if (this.pad === 0 && this.count < 2) this.bad = true;
      this.pad++;
      if (this.count + this.pad > 4) this.bad = true;
    }

    // The Blob of the whole text, or null when it was not Base64.
    finish() {
      if (!this.bad) {
        if (this.pad) {
          if (this.count + this.pad !== 4) this.bad = true;
        } else if (this.count === 1) {
          this.bad = true;
        }
      }
      if (!this.bad && this.count >= 2) {
        // The last two or three characters carry one or two bytes.
        const bits = this.quad << (6 * (4 - this.count));
        this.out[this.used++] = bits >> 16;
        if (this.count === 3) this.out[this.used++] = (bits >> 8) & 255;
      }
      if (this.bad) {
        this.counter.flushedBytes -= this.parts.reduce((sum, part) => sum + part.size, 0);
        this.parts = [];
        this.used = 0;
        return null;
      }
      this.flush();
      const blob = new Blob(this.parts, {type: 'application/octet-stream'});
      this.parts = [];
      return blob;
    }
  }

  // What is being read inside a value.
  const TOKEN_NONE = 0;
  const TOKEN_TEXT = 1;     // a string built as text (a key or an ordinary value)
  const TOKEN_FILE = 2;     // a string decoded as Base64
  const TOKEN_BARE = 3;     // a number, true, false or null
  // Where a container is between its values.
  const KEY_OR_END = 0;
  const KEY = 1;
  const COLON = 2;
  const VALUE = 3;
  const VALUE_OR_END = 4;
  const COMMA_OR_END = 5;

  const numberPattern = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?$/;
  const literals = {true: true, false: false, null: null};
  const textDecoder = new TextDecoder();
  const byteOrderMark = [0xef, 0xbb, 0xbf];

  function isSpace(b) {
    return b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;
  }

  class Reader {
    constructor({files = [], pieceBytes = 16 << 20, textLimit = 1 << 24, depthLimit = 64} = {}) {
      this.files = files.map((path) => path.map(String));
      this.pieceBytes = pieceBytes;
      this.textLimit = textLimit;
      this.depthLimit = depthLimit;
      this.flushedBytes = 0;    // file bytes handed to Blob parts
      this.stack = [];          // {value, isArray, key, state}
      this.root = undefined;
      this.finished = false;    // the top value is complete
      this.started = false;     // past a leading byte order mark
      this.markBytes = 0;       //   of which this many bytes were seen
      this.spent = false;
      this.token = TOKEN_NONE;
      this.isKey = false;
      this.text = '';           // a text string: what is decoded so far
      this.textBytes = [];      //   and its raw bytes not yet decoded
      this.textLength = 0;
      this.sink = null;         // a file string's decoder
      this.escape = 0;          // 0: none; 1: after '\'; 2..5: reading the hex digits of \u
      this.escapeCode = 0;
      this.bare = '';
    }

    get fileBytes() {
      return this.flushedBytes + (this.sink ? this.sink.used : 0);
    }

    push(bytes) {
      if (this.spent) throw invalid();
      try {
        let i = 0;
        const n = bytes.length;
        // A leading UTF-8 byte order mark is dropped, as the text decoder drops it.
        for (; !this.started && i < n; i++) {
          if (bytes[i] !== byteOrderMark[this.markBytes]) {
            if (this.markBytes) throw invalid();
            this.started = true;
            break;
          }
          if (++this.markBytes === byteOrderMark.length) this.started = true;
        }
        while (i < n) {
          switch (this.token) {
            case TOKEN_FILE: i = this.fileString(bytes, i, n); break;
            case TOKEN_TEXT: i = this.textString(bytes, i, n); break;
            case TOKEN_BARE: i = this.bareValue(bytes, i, n); break;
            default: i = this.structure(bytes, i);
          }
        }
      } catch (e) {
        this.spent = true;
        throw e.reason ? e : invalid();
      }
    }

    end() {
      if (this.spent) throw invalid();
      this.spent = true;
      if (this.token === TOKEN_BARE && !this.stack.length) this.endBare();
      if (!this.finished || this.token !== TOKEN_NONE || this.stack.length) throw invalid();
      const root = this.root;
      if (!root || typeof root !== 'object' || Array.isArray(root)) throw invalid();
      return root;
    }

    // One byte between values.
    structure(bytes, i) {
      const b = bytes[i];
      if (isSpace(b)) return i + 1;
      const frame = this.stack[this.stack.length - 1];
      if (!frame) {
        if (this.finished) throw invalid();
        return this.beginValue(b, i);
      }
      switch (frame.state) {
        case KEY_OR_END:
          if (b === 0x7d) return this.close(i);
          // falls through
        case KEY:
          if (b !== QUOTE) throw invalid();
          this.beginText(true);
          return i + 1;
        case COLON:
          if (b !== 0x3a) throw invalid();
          frame.state = VALUE;
          return i + 1;
        case VALUE_OR_END:
          if (b === 0x5d) return this.close(i);
          return this.beginValue(b, i);
        case VALUE:
          return this.beginValue(b, i);
        default:
          if (b === 0x2c) {
            frame.state = frame.isArray ? VALUE : KEY;
            return i + 1;
          }
          if (b === (frame.isArray ? 0x5d : 0x7d)) return this.close(i);
          throw invalid();
      }
    }

    beginValue(b, i) {
      if (b === 0x7b || b === 0x5b) {
        if (this.stack.length >= this.depthLimit) throw invalid();
        const isArray = b === 0x5b;
        const value = isArray ? [] : {};
        this.store(value);
        this.stack.push({value, isArray, key: '', state: isArray ? VALUE_OR_END : KEY_OR_END});
        return i + 1;
      }
      if (b === QUOTE) {
        if (this.atFile()) {
          this.token = TOKEN_FILE;
          this.sink = new Base64Sink(this.pieceBytes, this);
        } else {
          this.beginText(false);
        }
        return i + 1;
      }
      if (b === 0x2d || (b >= 0x30 && b <= 0x39) || b === 0x74 || b === 0x66 || b === 0x6e) {
        this.token = TOKEN_BARE;
        this.bare = '';
        return i;
      }
      throw invalid();
    }

    // Whether the value that begins now stands at one of the files' places.
    atFile() {
      const depth = this.stack.length;
      return this.files.some((path) => path.length === depth && path.every((name, k) => {
        const frame = this.stack[k];
        return name === '*' || name === (frame.isArray ? String(frame.value.length) : frame.key);
      }));
    }

    // A value is complete: it goes into its container (or becomes the reply).
    store(value) {
      const frame = this.stack[this.stack.length - 1];
      if (!frame) {
        this.root = value;
        this.finished = true;
      } else if (frame.isArray) {
        frame.value.push(value);
        frame.state = COMMA_OR_END;
      } else {
        // As JSON.parse: a key such as "__proto__" is an own property, not the prototype.
        Object.defineProperty(frame.value, frame.key,
          {value, enumerable: true, writable: true, configurable: true});
        frame.state = COMMA_OR_END;
      }
    }

    close(i) {
      this.stack.pop();
      const parent = this.stack[this.stack.length - 1];
      if (parent) parent.state = COMMA_OR_END;
      return i + 1;
    }

    beginText(isKey) {
      this.token = TOKEN_TEXT;
      this.isKey = isKey;
      this.text = '';
      this.textBytes = [];
      this.textLength = 0;
    }

    flushText() {
      if (!this.textBytes.length) return;
      this.text += textDecoder.decode(new Uint8Array(this.textBytes));
      this.textBytes = [];
    }

    textString(bytes, i, n) {
      for (; i < n; i++) {
        const b = bytes[i];
        if (this.escape) {
          const code = this.escaped(b);
          if (code >= 0) this.text += String.fromCharCode(code);
          continue;
        }
        if (b === QUOTE) {
          this.flushText();
          const text = this.text;
          this.text = '';
          this.token = TOKEN_NONE;
          if (this.isKey) {
            const frame = this.stack[this.stack.length - 1];
            frame.key = text;
            frame.state = COLON;
          } else {
            this.store(text);
          }
          return i + 1;
        }
        if (b < 0x20) throw invalid();
        if (++this.textLength > this.textLimit) throw invalid();
        if (b === BACKSLASH) {
          this.flushText();
          this.escape = 1;
          continue;
        }
        this.textBytes.push(b);
      }
      return i;
    }

    // One byte of an escape sequence; returns the UTF-16 code it stands for once complete,
    // else -1.
    escaped(b) {
      if (this.escape === 1) {
        const simple = {0x22: 0x22, 0x5c: 0x5c, 0x2f: 0x2f, 0x62: 0x08, 0x66: 0x0c, 0x6e: 0x0a,
          0x72: 0x0d, 0x74: 0x09}[b];
        if (simple !== undefined) {
          this.escape = 0;
          return simple;
        }
        if (b !== 0x75) throw invalid();
        this.escape = 2;
        this.escapeCode = 0;
        return -1;
      }
      const digit = b >= 0x30 && b <= 0x39 ? b - 0x30 : b >= 0x61 && b <= 0x66 ? b - 0x57
        : b >= 0x41 && b <= 0x46 ? b - 0x37 : -1;
      if (digit < 0) throw invalid();
      this.escapeCode = this.escapeCode * 16 + digit;
      if (++this.escape < 6) return -1;
      this.escape = 0;
      return this.escapeCode;
    }

    fileString(bytes, i, n) {
      const sink = this.sink;
      while (i < n) {
        if (this.escape) {
          const code = this.escaped(bytes[i]);
          if (code >= 0) sink.other(code);
          i++;
          continue;
        }
        i = sink.run(bytes, i, n);
        if (i >= n) break;
        const b = bytes[i];
        if (b === QUOTE) {
          this.token = TOKEN_NONE;
          this.sink = null;
          this.store(sink.finish());
          return i + 1;
        }
        if (b < 0x20) throw invalid();
        if (b === BACKSLASH) this.escape = 1;
        else sink.other(b);
        i++;
      }
      return i;
    }

    bareValue(bytes, i, n) {
      for (; i < n; i++) {
        const b = bytes[i];
        const part = b === 0x2d || b === 0x2b || b === 0x2e || (b >= 0x30 && b <= 0x39) || (b >= 0x61 && b <= 0x7a)
          || b === 0x45;
        if (!part) {
          this.endBare();
          return i;
        }
        if (this.bare.length > 64) throw invalid();
        this.bare += String.fromCharCode(b);
      }
      return i;
    }

    endBare() {
      const text = this.bare;
      this.token = TOKEN_NONE;
      this.bare = '';
      if (Object.prototype.hasOwnProperty.call(literals, text)) this.store(literals[text]);
      else if (numberPattern.test(text)) this.store(Number(text));
      else throw invalid();
    }
  }

  return Reader;
})();

if (typeof self !== 'undefined') self.ReplyReader = ReplyReader;
if (typeof module !== 'undefined') module.exports = ReplyReader;
