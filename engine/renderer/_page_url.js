// ---- URL and URLSearchParams: the URL standard's parser and serialiser ----

const kSpecialPorts = { 'ftp:': 21, 'file:': null, 'http:': 80, 'https:': 443, 'ws:': 80, 'wss:': 443 };
const isSpecialScheme = (scheme) => Object.prototype.hasOwnProperty.call(kSpecialPorts, scheme + ':');
const isAsciiAlpha = (c) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
const isAsciiDigit = (c) => c >= 0x30 && c <= 0x39;
const isAsciiHex = (c) => isAsciiDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

const inC0 = (c) => c < 0x20 || c > 0x7e;
const inFragment = (c) => inC0(c) || c === 0x20 || c === 0x22 || c === 0x3c || c === 0x3e || c === 0x60;
const inQuery = (c) => inC0(c) || c === 0x20 || c === 0x22 || c === 0x23 || c === 0x3c || c === 0x3e;
const inSpecialQuery = (c) => inQuery(c) || c === 0x27;
const inPath = (c) => inQuery(c) || c === 0x3f || c === 0x60 || c === 0x7b || c === 0x7d;
const inUserinfo = (c) => inPath(c) || c === 0x2f || c === 0x3a || c === 0x3b || c === 0x3d || c === 0x40 ||
  (c >= 0x5b && c <= 0x5e) || c === 0x7c;
const inComponent = (c) => inUserinfo(c) || (c >= 0x24 && c <= 0x26) || c === 0x2b || c === 0x2c;
const inForm = (c) => inComponent(c) || c === 0x21 || (c >= 0x27 && c <= 0x29) || c === 0x7e;

const utf8Encoder = new TextEncoder();
const hexByte = (b) => '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase();
// Percent-encodes the code points of `text` that are in `set` (as UTF-8 bytes).
function percentEncode(text, set, spaceAsPlus = false) {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (spaceAsPlus && c === 0x20) { out += '+'; continue; }
    if (c < 0x80 && !set(c)) { out += ch; continue; }
    if (c < 0x80) { out += hexByte(c); continue; }
    for (const b of utf8Encoder.encode(ch)) out += hexByte(b);
  }
  return out;
}
function percentDecodeBytes(text) {
  const bytes = utf8Encoder.encode(text);
  const out = [];
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    if (b === 0x25 && i + 2 < bytes.length && isAsciiHex(bytes[i + 1]) && isAsciiHex(bytes[i + 2])) {
      out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
      i += 2;
    } else {
      out.push(b);
    }
  }
  return new Uint8Array(out);
}
const utf8Lossy = (bytes) => decodeUtf8(bytes, false, false).text;

// ---- Hosts ----

const kForbiddenHost = new Set([0x00, 0x09, 0x0a, 0x0d, 0x20, 0x23, 0x2f, 0x3a, 0x3c, 0x3e, 0x3f, 0x40, 0x5b, 0x5c, 0x5d, 0x5e, 0x7c]);
const isForbiddenHost = (c) => kForbiddenHost.has(c);
const isForbiddenDomain = (c) => isForbiddenHost(c) || (c <= 0x1f) || c === 0x25 || c === 0x7f;

function parseIPv6(input) {
  const address = [0, 0, 0, 0, 0, 0, 0, 0];
  let piece = 0, compress = null, i = 0;
  const at = (k) => (k < input.length ? input.charCodeAt(k) : NaN);
  if (at(i) === 0x3a) {
    if (at(i + 1) !== 0x3a) return null;
    i += 2;
    compress = ++piece;
  }
  while (i < input.length) {
    if (piece === 8) return null;
    if (at(i) === 0x3a) {
      if (compress !== null) return null;
      ++i;
      compress = ++piece;
      continue;
    }
    let value = 0, length = 0;
    while (length < 4 && isAsciiHex(at(i))) {
      value = value * 16 + parseInt(input[i], 16);
      ++i; ++length;
    }
    if (at(i) === 0x2e) {
      if (length === 0) return null;
      i -= length;
      if (piece > 6) return null;
      let numbersSeen = 0;
      while (i < input.length) {
        let ipv4 = null;
        if (numbersSeen > 0) {
          if (at(i) === 0x2e && numbersSeen < 4) ++i;
          else return null;
        }
        if (!isAsciiDigit(at(i))) return null;
        while (isAsciiDigit(at(i))) {
          const number = at(i) - 0x30;
          if (ipv4 === null) ipv4 = number;
          else if (ipv4 === 0) return null;
          else ipv4 = ipv4 * 10 + number;
          if (ipv4 > 255) return null;
          ++i;
        }
        address[piece] = address[piece] * 0x100 + ipv4;
        ++numbersSeen;
        if (numbersSeen === 2 || numbersSeen === 4) ++piece;
      }
      if (numbersSeen !== 4) return null;
      break;
    } else if (at(i) === 0x3a) {
      ++i;
      if (i >= input.length) return null;
    } else if (i < input.length) {
      return null;
    }
    address[piece++] = value;
  }
  if (compress !== null) {
    let swaps = piece - compress;
    piece = 7;
    while (piece !== 0 && swaps > 0) {
      const other = compress + swaps - 1;
      [address[piece], address[other]] = [address[other], address[piece]];
      --piece; --swaps;
    }
  } else if (piece !== 8) {
    return null;
  }
  return address;
}

function serializeIPv6(address) {
  // The longest run of two or more zero pieces is compressed (the first one of equal runs).
  let best = -1, bestLength = 1;
  for (let i = 0; i < 8;) {
    if (address[i] !== 0) { ++i; continue; }
    let end = i;
    while (end < 8 && address[end] === 0) ++end;
    if (end - i > bestLength) { best = i; bestLength = end - i; }
    i = end;
  }
  let out = '';
  let ignore0 = false;
  for (let i = 0; i < 8; ++i) {
    if (ignore0 && address[i] === 0) continue;
    ignore0 = false;
    if (best === i) {
      out += i === 0 ? '::' : ':';
      ignore0 = true;
      continue;
    }
    out += address[i].toString(16);
    if (i !== 7) out += ':';
  }
  return '[' + out + ']';
}

// A part of an IPv4 address: decimal, 0x hex or 0 octal; NaN when it is none.
function ipv4Number(part) {
  if (part === '') return NaN;
  let radix = 10;
  if (part.length >= 2 && (part.startsWith('0x') || part.startsWith('0X'))) { part = part.slice(2); radix = 16; }
  else if (part.length >= 2 && part[0] === '0') { part = part.slice(1); radix = 8; }
  if (part === '') return 0;
  const valid = radix === 10 ? /^[0-9]+$/ : radix === 16 ? /^[0-9a-fA-F]+$/ : /^[0-7]+$/;
  if (!valid.test(part)) return NaN;
  return parseInt(part, radix);
}
function endsInNumber(host) {
  const parts = host.split('.');
  if (parts[parts.length - 1] === '') {
    if (parts.length === 1) return false;
    parts.pop();
  }
  const last = parts[parts.length - 1];
  if (last !== '' && /^[0-9]+$/.test(last)) return true;
  return !Number.isNaN(ipv4Number(last));
}
// An IPv4 address as a number; null on failure.
function parseIPv4(host) {
  const parts = host.split('.');
  if (parts[parts.length - 1] === '' && parts.length > 1) parts.pop();
  if (parts.length > 4) return null;
  const numbers = [];
  for (const part of parts) {
    const n = ipv4Number(part);
    if (Number.isNaN(n)) return null;
    numbers.push(n);
  }
  for (let i = 0; i < numbers.length - 1; ++i) if (numbers[i] > 255) return null;
  if (numbers[numbers.length - 1] >= 256 ** (5 - numbers.length)) return null;
  let ipv4 = numbers[numbers.length - 1];
  for (let i = 0; i < numbers.length - 1; ++i) ipv4 += numbers[i] * 256 ** (3 - i);
  return ipv4;
}
const serializeIPv4 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join('.');

// Punycode (RFC 3492) of one label.
function punycode(label) {
  const codes = Array.from(label, (ch) => ch.codePointAt(0));
  let out = codes.filter((c) => c < 0x80).map((c) => String.fromCharCode(c)).join('');
  const basic = out.length;
  let handled = basic;
  if (basic) out += '-';
  let n = 128, delta = 0, bias = 72;
  const digit = (d) => String.fromCharCode(d < 26 ? d + 97 : d + 22);
  const adapt = (d, points, first) => {
    d = first ? Math.floor(d / 700) : d >> 1;
    d += Math.floor(d / points);
    let k = 0;
    while (d > 455) { d = Math.floor(d / 35); k += 36; }
    return k + Math.floor((36 * d) / (d + 38));
  };
  while (handled < codes.length) {
    const m = Math.min(...codes.filter((c) => c >= n));
    delta += (m - n) * (handled + 1);
    n = m;
    for (const c of codes) {
      if (c < n) ++delta;
      if (c !== n) continue;
      let q = delta;
      for (let k = 36; ; k += 36) {
        const t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
        if (q < t) break;
        out += digit(t + ((q - t) % (36 - t)));
        q = Math.floor((q - t) / (36 - t));
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled === basic);
      delta = 0;
      ++handled;
    }
    ++delta; ++n;
  }
  return out;
}
function domainToAscii(domain) {
  // Case folded and normalised; labels with non-ASCII characters in punycode.
  const mapped = domain.normalize('NFKC').toLowerCase().replace(/[\u3002\uff0e\uff61]/g, '.');
  return mapped.split('.').map((label) => (/[^\x00-\x7f]/.test(label) ? 'xn--' + punycode(label) : label)).join('.');
}

// The host of `input`; null on failure.
function parseHost(input, special) {
  if (input.startsWith('[')) {
    if (!input.endsWith(']')) return null;
    const address = parseIPv6(input.slice(1, -1));
    return address ? serializeIPv6(address) : null;
  }
  if (!special) {
    for (const ch of input) if (ch !== '%' && isForbiddenHost(ch.codePointAt(0))) return null;
    return percentEncode(input, inC0);
  }
  const domain = utf8Lossy(percentDecodeBytes(input));
  const ascii = domainToAscii(domain);
  if (ascii === '') return null;
  for (let i = 0; i < ascii.length; ++i) if (isForbiddenDomain(ascii.charCodeAt(i))) return null;
  if (endsInNumber(ascii)) {
    const ipv4 = parseIPv4(ascii);
    return ipv4 === null ? null : serializeIPv4(ipv4);
  }
  return ascii;
}

// ---- The parser ----

const isWindowsDriveLetter = (s, normalizedOnly = false) =>
  s.length === 2 && isAsciiAlpha(s.charCodeAt(0)) && (s[1] === ':' || (!normalizedOnly && s[1] === '|'));
// `chars`: the input's code points.
const startsWithWindowsDriveLetter = (chars, at) =>
  at + 1 < chars.length && isAsciiAlpha(chars[at].codePointAt(0)) && (chars[at + 1] === ':' || chars[at + 1] === '|') &&
  (at + 2 === chars.length || '/\\?#'.includes(chars[at + 2]));
const isSingleDot = (s) => s === '.' || s.toLowerCase() === '%2e';
const isDoubleDot = (s) => ['..', '.%2e', '%2e.', '%2e%2e'].includes(s.toLowerCase());

function newRecord() {
  return { scheme: '', username: '', password: '', host: null, port: null, path: [], opaque: false, query: null, fragment: null };
}
function shortenPath(url) {
  const path = url.path;
  if (url.scheme === 'file' && path.length === 1 && isWindowsDriveLetter(path[0], true)) return;
  path.pop();
}
const includesCredentials = (url) => url.username !== '' || url.password !== '';
const cannotHaveCredentials = (url) => url.host === null || url.host === '' || url.scheme === 'file';

// The URL standard's basic parser; null on failure. With `url` and `override`, changes that
// record in place (the setters) and answers it, or null when nothing changed.
function basicParse(input, base, url, override) {
  if (!url) {
    url = newRecord();
    input = input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
  }
  input = input.replace(/[\t\n\r]/g, '');
  let state = override || 'scheme start';
  let buffer = '';
  let atSign = false, insideBrackets = false, passwordToken = false;
  const chars = Array.from(input);
  for (let pointer = 0; pointer <= chars.length; ++pointer) {
    const c = chars[pointer];  // undefined at the end
    const code = c === undefined ? NaN : c.codePointAt(0);
    const rest = () => chars.slice(pointer + 1).join('');
    switch (state) {
      case 'scheme start':
        if (c !== undefined && isAsciiAlpha(code)) {
          buffer += c.toLowerCase();
          state = 'scheme';
        } else if (!override) {
          state = 'no scheme';
          --pointer;
        } else {
          return null;
        }
        break;
      case 'scheme':
        if (c !== undefined && (isAsciiAlpha(code) || isAsciiDigit(code) || c === '+' || c === '-' || c === '.')) {
          buffer += c.toLowerCase();
        } else if (c === ':') {
          if (override) {
            if (isSpecialScheme(url.scheme) !== isSpecialScheme(buffer)) return null;
            if ((includesCredentials(url) || url.port !== null) && buffer === 'file') return null;
            if (url.scheme === 'file' && url.host === '') return null;
          }
          url.scheme = buffer;
          if (override) {
            if (url.port === kSpecialPorts[url.scheme + ':']) url.port = null;
            return url;
          }
          buffer = '';
          if (url.scheme === 'file') {
            state = 'file';
          } else if (isSpecialScheme(url.scheme) && base && base.scheme === url.scheme) {
            state = 'special relative or authority';
          } else if (isSpecialScheme(url.scheme)) {
            state = 'special authority slashes';
          } else if (chars[pointer + 1] === '/') {
            state = 'path or authority';
            ++pointer;
          } else {
            url.path = '';
            url.opaque = true;
            state = 'opaque path';
          }
        } else if (!override) {
          buffer = '';
          state = 'no scheme';
          pointer = -1;
        } else {
          return null;
        }
        break;
      case 'no scheme':
        if (!base || (base.opaque && c !== '#')) return null;
        if (base.opaque && c === '#') {
          url.scheme = base.scheme;
          url.path = base.path;
          url.opaque = true;
          url.query = base.query;
          url.fragment = '';
          state = 'fragment';
        } else if (base.scheme !== 'file') {
          state = 'relative';
          --pointer;
        } else {
          state = 'file';
          --pointer;
        }
        break;
      case 'special relative or authority':
        if (c === '/' && chars[pointer + 1] === '/') {
          state = 'special authority ignore slashes';
          ++pointer;
        } else {
          state = 'relative';
          --pointer;
        }
        break;
      case 'path or authority':
        if (c === '/') {
          state = 'authority';
        } else {
          state = 'path';
          --pointer;
        }
        break;
      case 'relative':
        url.scheme = base.scheme;
        if (c === '/') {
          state = 'relative slash';
        } else if (isSpecialScheme(url.scheme) && c === '\\') {
          state = 'relative slash';
        } else {
          url.username = base.username;
          url.password = base.password;
          url.host = base.host;
          url.port = base.port;
          url.path = base.path.slice();
          url.query = base.query;
          if (c === '?') {
            url.query = '';
            state = 'query';
          } else if (c === '#') {
            url.fragment = '';
            state = 'fragment';
          } else if (c !== undefined) {
            url.query = null;
            shortenPath(url);
            state = 'path';
            --pointer;
          }
        }
        break;
      case 'relative slash':
        if (isSpecialScheme(url.scheme) && (c === '/' || c === '\\')) {
          state = 'special authority ignore slashes';
        } else if (c === '/') {
          state = 'authority';
        } else {
          url.username = base.username;
          url.password = base.password;
          url.host = base.host;
          url.port = base.port;
          state = 'path';
          --pointer;
        }
        break;
      case 'special authority slashes':
        if (c === '/' && chars[pointer + 1] === '/') {
          state = 'special authority ignore slashes';
          ++pointer;
        } else {
          state = 'special authority ignore slashes';
          --pointer;
        }
        break;
      case 'special authority ignore slashes':
        if (c !== '/' && c !== '\\') {
          state = 'authority';
          --pointer;
        }
        break;
      case 'authority':
        if (c === '@') {
          if (atSign) buffer = '%40' + buffer;
          atSign = true;
          for (const ch of buffer) {
            if (ch === ':' && !passwordToken) {
              passwordToken = true;
              continue;
            }
            const encoded = percentEncode(ch, inUserinfo);
            if (passwordToken) url.password += encoded; else url.username += encoded;
          }
          buffer = '';
        } else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecialScheme(url.scheme) && c === '\\')) {
          if (atSign && buffer === '') return null;
          pointer -= Array.from(buffer).length + 1;
          buffer = '';
          state = 'host';
        } else {
          buffer += c;
        }
        break;
      case 'host':
      case 'hostname':
        if (override && url.scheme === 'file') {
          --pointer;
          state = 'file host';
        } else if (c === ':' && !insideBrackets) {
          if (buffer === '') return null;
          if (override === 'hostname') return null;
          const host = parseHost(buffer, isSpecialScheme(url.scheme));
          if (host === null) return null;
          url.host = host;
          buffer = '';
          state = 'port';
        } else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecialScheme(url.scheme) && c === '\\')) {
          --pointer;
          if (isSpecialScheme(url.scheme) && buffer === '') return null;
          if (override && buffer === '' && (includesCredentials(url) || url.port !== null)) return null;
          const host = parseHost(buffer, isSpecialScheme(url.scheme));
          if (host === null) return null;
          url.host = host;
          buffer = '';
          state = 'path start';
          if (override) return url;
        } else {
          if (c === '[') insideBrackets = true;
          if (c === ']') insideBrackets = false;
          buffer += c;
        }
        break;
      case 'port':
        if (c !== undefined && isAsciiDigit(code)) {
          buffer += c;
        } else if (c === undefined || c === '/' || c === '?' || c === '#' || (isSpecialScheme(url.scheme) && c === '\\') || override) {
          if (buffer !== '') {
            const port = parseInt(buffer, 10);
            if (port > 65535) return null;
            url.port = port === kSpecialPorts[url.scheme + ':'] ? null : port;
            buffer = '';
          }
          if (override) return url;
          state = 'path start';
          --pointer;
        } else {
          return null;
        }
        break;
      case 'file':
        url.scheme = 'file';
        url.host = '';
        if (c === '/' || c === '\\') {
          state = 'file slash';
        } else if (base && base.scheme === 'file') {
          url.host = base.host;
          url.path = base.path.slice();
          url.query = base.query;
          if (c === '?') {
            url.query = '';
            state = 'query';
          } else if (c === '#') {
            url.fragment = '';
            state = 'fragment';
          } else if (c !== undefined) {
            url.query = null;
            if (!startsWithWindowsDriveLetter(chars, pointer)) shortenPath(url);
            else url.path = [];
            state = 'path';
            --pointer;
          }
        } else {
          state = 'path';
          --pointer;
        }
        break;
      case 'file slash':
        if (c === '/' || c === '\\') {
          state = 'file host';
        } else {
          if (base && base.scheme === 'file') {
            url.host = base.host;
            if (!startsWithWindowsDriveLetter(chars, pointer) && base.path.length && isWindowsDriveLetter(base.path[0], true)) {
              url.path.push(base.path[0]);
            }
          }
          state = 'path';
          --pointer;
        }
        break;
      case 'file host':
        if (c === undefined || c === '/' || c === '\\' || c === '?' || c === '#') {
          --pointer;
          if (!override && isWindowsDriveLetter(buffer)) {
            state = 'path';
          } else if (buffer === '') {
            url.host = '';
            if (override) return url;
            state = 'path start';
          } else {
            let host = parseHost(buffer, true);
            if (host === null) return null;
            if (host === 'localhost') host = '';
            url.host = host;
            if (override) return url;
            buffer = '';
            state = 'path start';
          }
        } else {
          buffer += c;
        }
        break;
      case 'path start':
        if (isSpecialScheme(url.scheme)) {
          state = 'path';
          if (c !== '/' && c !== '\\') --pointer;
        } else if (!override && c === '?') {
          url.query = '';
          state = 'query';
        } else if (!override && c === '#') {
          url.fragment = '';
          state = 'fragment';
        } else if (c !== undefined) {
          state = 'path';
          if (c !== '/') --pointer;
        } else if (override && url.host === null) {
          url.path.push('');
        }
        break;
      case 'path':
        if (c === undefined || c === '/' || (isSpecialScheme(url.scheme) && c === '\\') || (!override && (c === '?' || c === '#'))) {
          if (isDoubleDot(buffer)) {
            shortenPath(url);
            if (c !== '/' && !(isSpecialScheme(url.scheme) && c === '\\')) url.path.push('');
          } else if (isSingleDot(buffer) && c !== '/' && !(isSpecialScheme(url.scheme) && c === '\\')) {
            url.path.push('');
          } else if (!isSingleDot(buffer)) {
            if (url.scheme === 'file' && url.path.length === 0 && isWindowsDriveLetter(buffer)) buffer = buffer[0] + ':';
            url.path.push(buffer);
          }
          buffer = '';
          if (c === '?') {
            url.query = '';
            state = 'query';
          }
          if (c === '#') {
            url.fragment = '';
            state = 'fragment';
          }
        } else {
          buffer += percentEncode(c, inPath);
        }
        break;
      case 'opaque path':
        if (c === '?') {
          url.query = '';
          state = 'query';
        } else if (c === '#') {
          url.fragment = '';
          state = 'fragment';
        } else if (c !== undefined) {
          url.path += percentEncode(c, inC0);
        }
        break;
      case 'query':
        if ((!override && c === '#') || c === undefined) {
          url.query += percentEncode(buffer, isSpecialScheme(url.scheme) ? inSpecialQuery : inQuery);
          buffer = '';
          if (c === '#') {
            url.fragment = '';
            state = 'fragment';
          }
        } else {
          buffer += c;
        }
        break;
      case 'fragment':
        if (c !== undefined) url.fragment += percentEncode(c, inFragment);
        break;
    }
  }
  return url;
}

function serializeUrl(url, excludeFragment = false) {
  let out = url.scheme + ':';
  if (url.host !== null) {
    out += '//';
    if (includesCredentials(url)) {
      out += url.username;
      if (url.password !== '') out += ':' + url.password;
      out += '@';
    }
    out += url.host;
    if (url.port !== null) out += ':' + url.port;
  } else if (!url.opaque && url.path.length > 1 && url.path[0] === '') {
    out += '/.';
  }
  out += serializePath(url);
  if (url.query !== null) out += '?' + url.query;
  if (!excludeFragment && url.fragment !== null) out += '#' + url.fragment;
  return out;
}
const serializePath = (url) => (url.opaque ? url.path : url.path.map((segment) => '/' + segment).join(''));

// The schemes the embedder registered as standard: their URLs have a host and a tuple origin.
let standardSchemes = null;
const isStandardScheme = (scheme) => (standardSchemes ??= (N.standardSchemes?.() ?? [])).includes(scheme);

function originOf(url) {
  if (url.host !== null && url.host !== '' && isStandardScheme(url.scheme))
    return url.scheme + '://' + url.host + (url.port !== null ? ':' + url.port : '');
  switch (url.scheme) {
    case 'blob': {
      const inner = basicParse(serializePath(url), null);
      return inner && (inner.scheme === 'http' || inner.scheme === 'https') ? originOf(inner) : 'null';
    }
    case 'ftp': case 'http': case 'https': case 'ws': case 'wss':
      return url.scheme + '://' + url.host + (url.port !== null ? ':' + url.port : '');
  }
  return 'null';
}

// application/x-www-form-urlencoded
function parseForm(text) {
  const list = [];
  for (const sequence of text.split('&')) {
    if (sequence === '') continue;
    const at = sequence.indexOf('=');
    const name = at < 0 ? sequence : sequence.slice(0, at);
    const value = at < 0 ? '' : sequence.slice(at + 1);
    const decode = (s) => utf8Lossy(percentDecodeBytes(s.replace(/\+/g, ' ')));
    list.push([decode(name), decode(value)]);
  }
  return list;
}
const toUSV = (value) => String(value).toWellFormed ? String(value).toWellFormed() : String(value).replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
const serializeForm = (list) => list.map(([n, v]) => percentEncode(n, inForm, true) + '=' + percentEncode(v, inForm, true)).join('&');

let searchParamsFor;
let updateFromParams;
let resetParams;

class URL {
  #url;
  #params;
  constructor(url, base) {
    if (arguments.length < 1) throw new TypeError("Failed to construct 'URL': 1 argument required, but only 0 present.");
    let parsedBase = null;
    if (base !== undefined) {
      parsedBase = basicParse(toUSV(base), null);
      if (!parsedBase) throw new TypeError(`Failed to construct 'URL': Invalid base URL`);
    }
    const parsed = basicParse(toUSV(url), parsedBase);
    if (!parsed) throw new TypeError(`Failed to construct 'URL': Invalid URL`);
    this.#url = parsed;
    this.#params = searchParamsFor(this, parsed.query ?? '');
  }
  static {
    updateFromParams = (self, text) => { self.#url.query = text === '' ? null : text; };
  }
  static canParse(url, base) {
    try { new URL(url, base); return true; } catch { return false; }
  }
  get href() { return serializeUrl(this.#url); }
  set href(value) {
    const parsed = basicParse(toUSV(value), null);
    if (!parsed) throw new TypeError(`Failed to set the 'href' property on 'URL': Invalid URL`);
    this.#url = parsed;
    resetParams(this.#params, parsed.query ?? '');
  }
  get origin() { return originOf(this.#url); }
  get protocol() { return this.#url.scheme + ':'; }
  set protocol(value) { basicParse(toUSV(value) + ':', null, this.#url, 'scheme start'); }
  get username() { return this.#url.username; }
  set username(value) { if (!cannotHaveCredentials(this.#url)) this.#url.username = percentEncode(toUSV(value), inUserinfo); }
  get password() { return this.#url.password; }
  set password(value) { if (!cannotHaveCredentials(this.#url)) this.#url.password = percentEncode(toUSV(value), inUserinfo); }
  get host() {
    const url = this.#url;
    if (url.host === null) return '';
    return url.port === null ? url.host : url.host + ':' + url.port;
  }
  set host(value) { if (!this.#url.opaque) this.#change(value, 'host'); }
  get hostname() { return this.#url.host ?? ''; }
  set hostname(value) { if (!this.#url.opaque) this.#change(value, 'hostname'); }
  get port() { return this.#url.port === null ? '' : String(this.#url.port); }
  set port(value) {
    if (cannotHaveCredentials(this.#url)) return;
    value = toUSV(value);
    if (value === '') this.#url.port = null;
    else this.#change(value, 'port');
  }
  get pathname() { return serializePath(this.#url); }
  set pathname(value) {
    if (this.#url.opaque) return;
    const copy = { ...this.#url, path: [] };
    if (basicParse(toUSV(value), null, copy, 'path start')) this.#url.path = copy.path;
  }
  get search() { return this.#url.query ? '?' + this.#url.query : ''; }
  set search(value) {
    value = toUSV(value);
    if (value === '') {
      this.#url.query = null;
      resetParams(this.#params, '');
      return;
    }
    const input = value[0] === '?' ? value.slice(1) : value;
    this.#url.query = '';
    basicParse(input, null, this.#url, 'query');
    resetParams(this.#params, input);
  }
  get searchParams() { return this.#params; }
  get hash() { return this.#url.fragment ? '#' + this.#url.fragment : ''; }
  set hash(value) {
    value = toUSV(value);
    if (value === '') {
      this.#url.fragment = null;
      return;
    }
    this.#url.fragment = '';
    basicParse(value[0] === '#' ? value.slice(1) : value, null, this.#url, 'fragment');
  }
  #change(value, state) {
    const copy = { ...this.#url, path: Array.isArray(this.#url.path) ? this.#url.path.slice() : this.#url.path };
    if (basicParse(toUSV(value), null, copy, state)) Object.assign(this.#url, copy);
  }
  toString() { return this.href; }
  toJSON() { return this.href; }
}

class URLSearchParams {
  #list = [];
  #url = null;
  constructor(init = '') {
    if (init && typeof init === 'object') {
      if (typeof init[Symbol.iterator] === 'function') {
        for (const pair of init) {
          const items = Array.from(pair);
          if (items.length !== 2) throw new TypeError("Failed to construct 'URLSearchParams': Sequence initializer must only contain pair elements");
          this.#list.push([toUSV(items[0]), toUSV(items[1])]);
        }
      } else {
        for (const key of Object.keys(init)) this.#list.push([toUSV(key), toUSV(init[key])]);
      }
    } else {
      const text = toUSV(init);
      this.#list = parseForm(text[0] === '?' ? text.slice(1) : text);
    }
  }
  static {
    searchParamsFor = (url, query) => {
      const params = new URLSearchParams(query);
      params.#url = url;
      return params;
    };
    resetParams = (params, query) => { params.#list = parseForm(query); };
  }
  #update() { if (this.#url) updateFromParams(this.#url, serializeForm(this.#list)); }
  get size() { return this.#list.length; }
  append(name, value) { this.#list.push([toUSV(name), toUSV(value)]); this.#update(); }
  delete(name, value) {
    name = toUSV(name);
    this.#list = this.#list.filter(([n, v]) => n !== name || (value !== undefined && v !== toUSV(value)));
    this.#update();
  }
  get(name) { name = toUSV(name); const found = this.#list.find(([n]) => n === name); return found ? found[1] : null; }
  getAll(name) { name = toUSV(name); return this.#list.filter(([n]) => n === name).map(([, v]) => v); }
  has(name, value) { name = toUSV(name); return this.#list.some(([n, v]) => n === name && (value === undefined || v === toUSV(value))); }
  set(name, value) {
    name = toUSV(name);
    value = toUSV(value);
    const at = this.#list.findIndex(([n]) => n === name);
    if (at < 0) {
      this.#list.push([name, value]);
    } else {
      this.#list[at][1] = value;
      this.#list = this.#list.filter(([n], i) => n !== name || i === at);
    }
    this.#update();
  }
  sort() {
    // Stable, by UTF-16 code units of the names.
    this.#list = this.#list.map((pair, i) => [pair, i]).sort((a, b) => (a[0][0] < b[0][0] ? -1 : a[0][0] > b[0][0] ? 1 : a[1] - b[1])).map(([pair]) => pair);
    this.#update();
  }
  forEach(callback, thisArg) { for (const [n, v] of this.#list.slice()) callback.call(thisArg, v, n, this); }
  entries() { return this.#list.map(([n, v]) => [n, v])[Symbol.iterator](); }
  keys() { return this.#list.map(([n]) => n)[Symbol.iterator](); }
  values() { return this.#list.map(([, v]) => v)[Symbol.iterator](); }
  [Symbol.iterator]() { return this.entries(); }
  toString() { return serializeForm(this.#list); }
}
