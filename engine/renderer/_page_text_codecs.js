// ---- TextEncoder and TextDecoder (UTF-8, UTF-16LE, UTF-16BE) ----

const kEncodingLabels = new Map();
for (const label of ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8', 'x-unicode20utf8']) kEncodingLabels.set(label, 'utf-8');
for (const label of ['csunicode', 'iso-10646-ucs-2', 'ucs-2', 'unicode', 'unicodefeff', 'utf-16', 'utf-16le']) kEncodingLabels.set(label, 'utf-16le');
for (const label of ['unicodefffe', 'utf-16be']) kEncodingLabels.set(label, 'utf-16be');

function bytesOf(input, method) {
  if (input === undefined) return new Uint8Array(0);
  if (input instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && input instanceof SharedArrayBuffer)) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError(`Failed to execute '${method}' on 'TextDecoder': The provided value is not of type '(ArrayBuffer or ArrayBufferView)'.`);
}

class TextEncoder {
  get encoding() { return 'utf-8'; }
  encode(input = '') {
    const text = String(input);
    const out = new Uint8Array(text.length * 3);
    return out.slice(0, encodeUtf8(text, out).written);
  }
  encodeInto(source, destination) {
    if (!(destination instanceof Uint8Array)) throw new TypeError("Failed to execute 'encodeInto' on 'TextEncoder': parameter 2 is not of type 'Uint8Array'.");
    return encodeUtf8(String(source), destination);
  }
}

// Writes whole characters while they fit; lone surrogates become U+FFFD.
function encodeUtf8(text, out) {
  let read = 0, written = 0;
  const capacity = out.length;
  for (let i = 0; i < text.length; ++i) {
    let code = text.charCodeAt(i);
    let units = 1;
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        units = 2;
      }
    }
    if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (written + size > capacity) break;
    if (size === 1) {
      out[written++] = code;
    } else if (size === 2) {
      out[written++] = 0xc0 | (code >> 6);
      out[written++] = 0x80 | (code & 63);
    } else if (size === 3) {
      out[written++] = 0xe0 | (code >> 12);
      out[written++] = 0x80 | ((code >> 6) & 63);
      out[written++] = 0x80 | (code & 63);
    } else {
      out[written++] = 0xf0 | (code >> 18);
      out[written++] = 0x80 | ((code >> 12) & 63);
      out[written++] = 0x80 | ((code >> 6) & 63);
      out[written++] = 0x80 | (code & 63);
    }
    read += units;
    i += units - 1;
  }
  return { read, written };
}

class TextDecoder {
  #encoding; #fatal; #ignoreBOM;
  #pending = [];  // bytes of an unfinished sequence kept between streamed calls
  #bomSeen = false;
  constructor(label = 'utf-8', options = {}) {
    const encoding = kEncodingLabels.get(String(label).trim().toLowerCase());
    if (!encoding) throw new RangeError(`Failed to construct 'TextDecoder': The encoding label provided ('${label}') is invalid.`);
    this.#encoding = encoding;
    this.#fatal = !!(options && options.fatal);
    this.#ignoreBOM = !!(options && options.ignoreBOM);
  }
  get encoding() { return this.#encoding; }
  get fatal() { return this.#fatal; }
  get ignoreBOM() { return this.#ignoreBOM; }
  decode(input, options = {}) {
    const stream = !!(options && options.stream);
    const fresh = bytesOf(input, 'decode');
    let bytes = fresh;
    if (this.#pending.length) {
      bytes = new Uint8Array(this.#pending.length + fresh.length);
      bytes.set(this.#pending);
      bytes.set(fresh, this.#pending.length);
    }
    const decoded = this.#encoding === 'utf-8' ? decodeUtf8(bytes, stream, this.#fatal) : decodeUtf16(bytes, stream, this.#fatal, this.#encoding === 'utf-16be');
    this.#pending = decoded.rest;
    let text = decoded.text;
    if (!this.#ignoreBOM && !this.#bomSeen && text.length) {
      this.#bomSeen = true;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    if (!stream) {
      this.#bomSeen = false;
      this.#pending = [];
    }
    return text;
  }
}

const decodeError = (encoding) => new TypeError(`Failed to execute 'decode' on 'TextDecoder': The encoded data was not valid for encoding ${encoding}`);

// The encoding standard's UTF-8 decoder: each maximal bad subpart becomes one U+FFFD.
function decodeUtf8(bytes, stream, fatal) {
  const parts = [];
  let units = [];
  const push = (code) => {
    if (code > 0xffff) {
      code -= 0x10000;
      units.push(0xd800 + (code >> 10), 0xdc00 + (code & 0x3ff));
    } else {
      units.push(code);
    }
    if (units.length >= 8192) {
      parts.push(String.fromCharCode.apply(null, units));
      units = [];
    }
  };
  let needed = 0, seen = 0, code = 0, lower = 0x80, upper = 0xbf, start = 0;
  for (let i = 0; i < bytes.length; ++i) {
    const byte = bytes[i];
    if (needed === 0) {
      start = i;
      if (byte <= 0x7f) { push(byte); continue; }
      if (byte >= 0xc2 && byte <= 0xdf) { needed = 1; code = byte & 0x1f; }
      else if (byte >= 0xe0 && byte <= 0xef) {
        if (byte === 0xe0) lower = 0xa0;
        if (byte === 0xed) upper = 0x9f;
        needed = 2; code = byte & 0xf;
      } else if (byte >= 0xf0 && byte <= 0xf4) {
        if (byte === 0xf0) lower = 0x90;
        if (byte === 0xf4) upper = 0x8f;
        needed = 3; code = byte & 0x7;
      } else {
        if (fatal) throw decodeError('utf-8');
        push(0xfffd);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      needed = seen = code = 0; lower = 0x80; upper = 0xbf;
      if (fatal) throw decodeError('utf-8');
      push(0xfffd);
      --i;  // the byte starts over
      continue;
    }
    lower = 0x80; upper = 0xbf;
    code = (code << 6) | (byte & 0x3f);
    if (++seen === needed) {
      push(code);
      needed = seen = code = 0;
    }
  }
  let rest = [];
  if (needed !== 0) {
    if (stream) {
      rest = Array.from(bytes.subarray(start));
    } else {
      if (fatal) throw decodeError('utf-8');
      push(0xfffd);
    }
  }
  parts.push(String.fromCharCode.apply(null, units));
  return { text: parts.join(''), rest };
}

function decodeUtf16(bytes, stream, fatal, bigEndian) {
  const encoding = bigEndian ? 'utf-16be' : 'utf-16le';
  const parts = [];
  let units = [];
  const push = (unit) => {
    units.push(unit);
    if (units.length >= 8192) {
      parts.push(String.fromCharCode.apply(null, units));
      units = [];
    }
  };
  const whole = bytes.length & ~1;
  let lead = -1, leadAt = 0;
  for (let i = 0; i < whole; i += 2) {
    const unit = bigEndian ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8);
    if (lead >= 0) {
      if (unit >= 0xdc00 && unit <= 0xdfff) {
        push(lead);
        push(unit);
        lead = -1;
        continue;
      }
      lead = -1;
      if (fatal) throw decodeError(encoding);
      push(0xfffd);
    }
    if (unit >= 0xd800 && unit <= 0xdbff) {
      lead = unit;
      leadAt = i;
      continue;
    }
    if (unit >= 0xdc00 && unit <= 0xdfff) {
      if (fatal) throw decodeError(encoding);
      push(0xfffd);
      continue;
    }
    push(unit);
  }
  let rest = [];
  if (stream) {
    rest = Array.from(bytes.subarray(lead >= 0 ? leadAt : whole));
  } else if (lead >= 0 || whole !== bytes.length) {
    if (fatal) throw decodeError(encoding);
    push(0xfffd);
  }
  parts.push(String.fromCharCode.apply(null, units));
  return { text: parts.join(''), rest };
}
