// ---- crypto.subtle and CryptoKey ----
// SubtleCrypto's algorithms as the web names them: digests (SHA-1, SHA-256, SHA-384, SHA-512),
// HMAC, AES-GCM, AES-CBC, AES-CTR and AES-KW, PBKDF2 and HKDF, ECDSA and ECDH (P-256, P-384,
// P-521), Ed25519 and X25519, RSASSA-PKCS1-v1_5, RSA-PSS and RSA-OAEP. Every method answers a promise; what the page got wrong rejects it with the web's
// error: a TypeError for a value of the wrong kind, NotSupportedError for an algorithm or format
// not here, InvalidAccessError for a key used outside its algorithm, usages or extractability,
// SyntaxError for usages the key cannot have (or none), DataError for key data that is no key,
// OperationError for an operation that failed (a tag that does not match, a wrong padding). The
// natives (page_crypto.cc) do the work; only secure contexts have crypto.subtle.

const cryptoPart = lazyPart(() => {
const kHashes = ['SHA-1', 'SHA-256', 'SHA-384', 'SHA-512'];
const kHashBits = { 'SHA-1': 160, 'SHA-256': 256, 'SHA-384': 384, 'SHA-512': 512 };
const kHashBlockBits = { 'SHA-1': 512, 'SHA-256': 512, 'SHA-384': 1024, 'SHA-512': 1024 };
const kCurves = ['P-256', 'P-384', 'P-521'];
// Per algorithm: the operations it has, and the usages its keys may have (the secret's; else
// the public and private halves').
const kAlgorithms = {
  'SHA-1': { ops: ['digest'] }, 'SHA-256': { ops: ['digest'] }, 'SHA-384': { ops: ['digest'] }, 'SHA-512': { ops: ['digest'] },
  HMAC: { ops: ['sign', 'verify', 'generateKey', 'importKey', 'exportKey', 'get key length'], secret: ['sign', 'verify'] },
  'AES-GCM': { ops: ['encrypt', 'decrypt', 'generateKey', 'importKey', 'exportKey', 'get key length'], secret: ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'] },
  'AES-CBC': { ops: ['encrypt', 'decrypt', 'generateKey', 'importKey', 'exportKey', 'get key length'], secret: ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'] },
  'AES-CTR': { ops: ['encrypt', 'decrypt', 'generateKey', 'importKey', 'exportKey', 'get key length'], secret: ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'] },
  // Key wrap only wraps: it has no encrypt or decrypt.
  'AES-KW': { ops: ['wrapKey', 'unwrapKey', 'generateKey', 'importKey', 'exportKey', 'get key length'], secret: ['wrapKey', 'unwrapKey'] },
  PBKDF2: { ops: ['deriveBits', 'importKey'], secret: ['deriveKey', 'deriveBits'] },
  HKDF: { ops: ['deriveBits', 'importKey'], secret: ['deriveKey', 'deriveBits'] },
  ECDSA: { ops: ['sign', 'verify', 'generateKey', 'importKey', 'exportKey'], public: ['verify'], private: ['sign'], family: 'EC' },
  'RSASSA-PKCS1-v1_5': { ops: ['sign', 'verify', 'generateKey', 'importKey', 'exportKey'], public: ['verify'], private: ['sign'], family: 'RSA' },
  'RSA-PSS': { ops: ['sign', 'verify', 'generateKey', 'importKey', 'exportKey'], public: ['verify'], private: ['sign'], family: 'RSA' },
  'RSA-OAEP': { ops: ['encrypt', 'decrypt', 'generateKey', 'importKey', 'exportKey'], public: ['encrypt', 'wrapKey'], private: ['decrypt', 'unwrapKey'], family: 'RSA' },
  ECDH: { ops: ['deriveBits', 'generateKey', 'importKey', 'exportKey'], public: [], private: ['deriveKey', 'deriveBits'], family: 'EC' },
  Ed25519: { ops: ['sign', 'verify', 'generateKey', 'importKey', 'exportKey'], public: ['verify'], private: ['sign'], family: 'OKP' },
  X25519: { ops: ['deriveBits', 'generateKey', 'importKey', 'exportKey'], public: [], private: ['deriveKey', 'deriveBits'], family: 'OKP' },
};
// The AES algorithms, and the algorithms whose keys are on a named NIST curve.
const kAes = ['AES-GCM', 'AES-CBC', 'AES-CTR', 'AES-KW'];
const kNamedCurve = ['ECDSA', 'ECDH'];
// The curve a key pair of the algorithm is on, as the natives name it.
const curveOf = (algorithm) => (kAlgorithms[algorithm.name].family === 'OKP' ? algorithm.name : algorithm.namedCurve || '');
const kAlgorithmNames = Object.keys(kAlgorithms);
const kUsages = ['encrypt', 'decrypt', 'sign', 'verify', 'deriveKey', 'deriveBits', 'wrapKey', 'unwrapKey'];
// The JWK "alg" of a key, by algorithm and hash or length.
const jwkAlg = (name, detail) => ({
  HMAC: { 'SHA-1': 'HS1', 'SHA-256': 'HS256', 'SHA-384': 'HS384', 'SHA-512': 'HS512' }[detail],
  'AES-GCM': `A${detail}GCM`, 'AES-CBC': `A${detail}CBC`, 'AES-CTR': `A${detail}CTR`, 'AES-KW': `A${detail}KW`,
  'RSA-OAEP': { 'SHA-1': 'RSA-OAEP', 'SHA-256': 'RSA-OAEP-256', 'SHA-384': 'RSA-OAEP-384', 'SHA-512': 'RSA-OAEP-512' }[detail],
  'RSASSA-PKCS1-v1_5': { 'SHA-1': 'RS1', 'SHA-256': 'RS256', 'SHA-384': 'RS384', 'SHA-512': 'RS512' }[detail],
  'RSA-PSS': { 'SHA-1': 'PS1', 'SHA-256': 'PS256', 'SHA-384': 'PS384', 'SHA-512': 'PS512' }[detail],
}[name]);

const cryptoError = (name, message) => domError(name, message);
// A native's answer: its result, or the error it named thrown.
const settle = (answer) => {
  if (answer && typeof answer === 'object' && typeof answer.error === 'string') throw cryptoError(answer.error, answer.message);
  return answer;
};

// A BufferSource as a copy of its bytes (later changes by the page do not reach the operation).
function bufferBytes(value, what) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
  throw new TypeError(`${what} is not of type '(ArrayBuffer or ArrayBufferView)'.`);
}
const toBuffer = (bytes) => (bytes instanceof ArrayBuffer ? bytes : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));

// An algorithm identifier made whole for `op`: its name as the web writes it, its hash made
// whole too. A name no algorithm has, or one without `op`, is a NotSupportedError.
function normalize(op, algorithm) {
  if (typeof algorithm === 'string') return normalize(op, { name: algorithm });
  if (algorithm === null || typeof algorithm !== 'object') throw new TypeError("Algorithm: Not an object");
  if (algorithm.name === undefined) throw new TypeError("Algorithm: name: Missing or not a string");
  const given = String(algorithm.name);
  const name = kAlgorithmNames.find((known) => known.toUpperCase() === given.toUpperCase());
  if (!name || !kAlgorithms[name].ops.includes(op)) throw cryptoError('NotSupportedError', 'Algorithm: Unrecognized name');
  const made = { name };
  // ECDSA's hash is the sign and verify calls'; the others' the key's.
  const needsHash = (name === 'HMAC' && ['generateKey', 'importKey', 'get key length'].includes(op)) ||
    ((name === 'PBKDF2' || name === 'HKDF') && op === 'deriveBits') || (name === 'ECDSA' && (op === 'sign' || op === 'verify')) ||
    ((name === 'RSASSA-PKCS1-v1_5' || name === 'RSA-PSS' || name === 'RSA-OAEP') && (op === 'generateKey' || op === 'importKey'));
  if (needsHash) {
    if (algorithm.hash === undefined) throw new TypeError(`${name}: hash: Missing or not an AlgorithmIdentifier`);
    made.hash = { name: normalize('digest', algorithm.hash).name };
  }
  const member = (key, convert) => {
    if (algorithm[key] === undefined) throw new TypeError(`${name}: The required member '${key}' is missing.`);
    made[key] = convert(algorithm[key], `${name}: ${key}`);
  };
  const unsigned = (bits) => (value) => {
    const number = Number(value);
    if (!Number.isFinite(number)) throw new TypeError(`The value is not of type 'unsigned ${bits === 8 ? 'octet' : bits === 16 ? 'short' : 'long'}'.`);
    return bits === 32 ? Math.trunc(number) >>> 0 : (Math.trunc(number) & ((1 << bits) - 1));
  };
  if (name === 'HMAC' && algorithm.length !== undefined && op !== 'sign' && op !== 'verify') made.length = unsigned(32)(algorithm.length);
  if (kAes.includes(name) && (op === 'generateKey' || op === 'get key length')) member('length', unsigned(16));
  if (name === 'AES-GCM' && (op === 'encrypt' || op === 'decrypt')) {
    member('iv', bufferBytes);
    made.additionalData = algorithm.additionalData === undefined ? new Uint8Array(0) : bufferBytes(algorithm.additionalData, `${name}: additionalData`);
    made.tagLength = algorithm.tagLength === undefined ? 128 : unsigned(8)(algorithm.tagLength);
  }
  if (name === 'AES-CBC' && (op === 'encrypt' || op === 'decrypt')) member('iv', bufferBytes);
  if (name === 'AES-CTR' && (op === 'encrypt' || op === 'decrypt')) { member('counter', bufferBytes); member('length', unsigned(8)); }
  if (name === 'RSA-OAEP' && (op === 'encrypt' || op === 'decrypt'))
    made.label = algorithm.label === undefined ? new Uint8Array(0) : bufferBytes(algorithm.label, `${name}: label`);
  if ((name === 'ECDH' || name === 'X25519') && op === 'deriveBits') {
    member('public', (value) => {
      if (value === null || typeof value !== 'object' || !keyState.has(value)) throw new TypeError(`${name}: public: Not a CryptoKey`);
      return value;
    });
  }
  if (name === 'PBKDF2' && op === 'deriveBits') { member('salt', bufferBytes); member('iterations', unsigned(32)); }
  if (name === 'HKDF' && op === 'deriveBits') { member('salt', bufferBytes); member('info', bufferBytes); }
  if (kNamedCurve.includes(name) && (op === 'generateKey' || op === 'importKey')) member('namedCurve', String);
  if ((name === 'RSASSA-PKCS1-v1_5' || name === 'RSA-PSS' || name === 'RSA-OAEP') && op === 'generateKey') {
    member('modulusLength', unsigned(32));
    member('publicExponent', (value, what) => {
      if (!(value instanceof Uint8Array)) throw new TypeError(`${what} is not of type 'Uint8Array'.`);
      return new Uint8Array(value);
    });
  }
  if (name === 'RSA-PSS' && (op === 'sign' || op === 'verify')) member('saltLength', unsigned(32));
  return made;
}

// ---- CryptoKey ----

const keyState = new WeakMap();
class CryptoKey {
  constructor() { illegal(); }
  get type() { return keyState.get(this).type; }
  get extractable() { return keyState.get(this).extractable; }
  get algorithm() { return keyState.get(this).algorithmView; }
  get usages() { return keyState.get(this).usagesView; }
}
// The page sees a copy of the algorithm (a hash as {name}, a public exponent as a Uint8Array)
// that stays the same object.
function makeKey(type, extractable, algorithm, usages, material) {
  const key = Object.create(CryptoKey.prototype);
  const view = { ...algorithm };
  if (view.hash) view.hash = { name: view.hash.name };
  if (view.publicExponent) view.publicExponent = new Uint8Array(view.publicExponent);
  const ordered = kUsages.filter((usage) => usages.includes(usage));
  keyState.set(key, { type, extractable: !!extractable, algorithm, usages: ordered, algorithmView: view, usagesView: ordered.slice(), material });
  return key;
}
function keyOf(value, what) {
  const s = value !== null && typeof value === 'object' ? keyState.get(value) : undefined;
  if (!s) throw new TypeError(`${what} is not of type 'CryptoKey'.`);
  return s;
}
// The key must be of the algorithm and have the usage.
function checkKey(s, algorithm, usage) {
  if (s.algorithm.name !== algorithm.name) throw cryptoError('InvalidAccessError', `The key is not of the ${algorithm.name} algorithm.`);
  if (!s.usages.includes(usage)) throw cryptoError('InvalidAccessError', `The key does not allow the '${usage}' usage.`);
}
function usageList(usages) {
  if (usages === null || typeof usages !== 'object' || typeof usages[Symbol.iterator] !== 'function')
    throw new TypeError("The provided value cannot be converted to a sequence.");
  const list = Array.from(usages, String);
  for (const usage of list) {
    if (!kUsages.includes(usage)) throw new TypeError(`The provided value '${usage}' is not a valid enum value of type KeyUsage.`);
  }
  return list;
}
function checkUsages(list, allowed, what) {
  for (const usage of list) {
    if (!allowed.includes(usage)) throw cryptoError('SyntaxError', `Cannot create a key using the specified key usages${what ? ' for a ' + what + ' key' : ''}.`);
  }
}
const requireUsages = (list) => { if (!list.length) throw cryptoError('SyntaxError', 'Usages cannot be empty when creating a key.'); };

// ---- Secret keys ----

const aesLength = (length) => {
  if (![128, 192, 256].includes(length)) throw cryptoError('OperationError', 'AES key length must be 128, 192 or 256 bits.');
  return length;
};
function hmacKeyLength(algorithm) {
  if (algorithm.length === undefined) return kHashBlockBits[algorithm.hash.name];
  if (algorithm.length === 0) throw cryptoError('OperationError', 'HMAC key length must not be 0.');
  return algorithm.length;
}
// The length of a key deriveKey makes of `algorithm`.
function keyLength(algorithm) {
  if (algorithm.name === 'HMAC') return hmacKeyLength(algorithm);
  return aesLength(algorithm.length);
}
function importSecret(format, keyData, algorithm, extractable, usages) {
  const { name } = algorithm;
  checkUsages(usages, kAlgorithms[name].secret);
  let bytes;
  if (format === 'raw') {
    bytes = bufferBytes(keyData, "Failed to execute 'importKey' on 'SubtleCrypto': The provided value");
  } else if (format === 'jwk') {
    if (name === 'PBKDF2' || name === 'HKDF') throw cryptoError('NotSupportedError', `${name} keys can only be imported as 'raw'.`);
    const jwk = jwkMembers(keyData);
    if (jwk.kty !== 'oct') throw cryptoError('DataError', "The JWK's \"kty\" must be \"oct\".");
    if (typeof jwk.k !== 'string') throw cryptoError('DataError', "The JWK's \"k\" is missing.");
    bytes = base64UrlBytes(jwk.k, 'k');
    checkJwk(jwk, usages, extractable, name === 'HMAC' ? jwkAlg(name, algorithm.hash.name) : jwkAlg(name, bytes.length * 8));
  } else {
    throw cryptoError('NotSupportedError', `The '${format}' format is not supported for ${name} keys.`);
  }
  const made = { name };
  if (name === 'HMAC') {
    made.hash = algorithm.hash;
    if (!bytes.length) throw cryptoError('DataError', 'HMAC key data must not be empty.');
    const bits = bytes.length * 8;
    if (algorithm.length !== undefined && (algorithm.length > bits || algorithm.length <= bits - 8))
      throw cryptoError('DataError', 'The HMAC key length does not match the key data.');
    made.length = algorithm.length === undefined ? bits : algorithm.length;
  } else if (kAes.includes(name)) {
    if (![16, 24, 32].includes(bytes.length)) throw cryptoError('DataError', 'AES key data must be 128, 192 or 256 bits.');
    made.length = bytes.length * 8;
  } else {
    if (extractable) throw cryptoError('SyntaxError', `${name} keys are not extractable.`);
  }
  requireUsages(usages);
  return makeKey('secret', extractable, made, usages, bytes);
}
function generateSecret(algorithm, extractable, usages) {
  checkUsages(usages, kAlgorithms[algorithm.name].secret);
  const bits = algorithm.name === 'HMAC' ? hmacKeyLength(algorithm) : aesLength(algorithm.length);
  const bytes = N.random(new Uint8Array(Math.ceil(bits / 8)));
  if (bits % 8) bytes[bytes.length - 1] &= 0xff << (8 - (bits % 8));
  requireUsages(usages);
  const made = algorithm.name === 'HMAC' ? { name: 'HMAC', hash: algorithm.hash, length: bits } : { name: algorithm.name, length: bits };
  return makeKey('secret', extractable, made, usages, bytes);
}

// ---- JWK ----

const kJwkStrings = ['kty', 'use', 'alg', 'crv', 'x', 'y', 'd', 'n', 'e', 'p', 'q', 'dp', 'dq', 'qi', 'k'];
function jwkMembers(value) {
  if (value === null || typeof value !== 'object' || ArrayBuffer.isView(value) || value instanceof ArrayBuffer)
    throw new TypeError("Failed to execute 'importKey' on 'SubtleCrypto': The provided value is not of type 'JsonWebKey'.");
  const jwk = {};
  for (const name of kJwkStrings) if (value[name] !== undefined) jwk[name] = String(value[name]);
  if (value.ext !== undefined) jwk.ext = !!value.ext;
  if (value.key_ops !== undefined) jwk.key_ops = usageList(value.key_ops);
  if (value.oth !== undefined) jwk.oth = 'present';
  if (jwk.kty === undefined) throw new TypeError("Failed to execute 'importKey' on 'SubtleCrypto': The required member 'kty' is missing.");
  return jwk;
}
function checkJwk(jwk, usages, extractable, alg) {
  if (jwk.use !== undefined && usages.length) {
    const wanted = ['sign', 'verify'].some((u) => usages.includes(u)) ? 'sig' : 'enc';
    if (jwk.use !== wanted) throw cryptoError('DataError', `The JWK's "use" must be "${wanted}".`);
  }
  if (jwk.key_ops !== undefined) {
    if (new Set(jwk.key_ops).size !== jwk.key_ops.length) throw cryptoError('DataError', 'The JWK\'s "key_ops" names a usage twice.');
    for (const usage of usages) if (!jwk.key_ops.includes(usage)) throw cryptoError('DataError', `The JWK's "key_ops" does not allow '${usage}'.`);
  }
  if (jwk.ext === false && extractable) throw cryptoError('DataError', 'The JWK is not extractable.');
  if (jwk.alg !== undefined && alg !== undefined && jwk.alg !== alg) throw cryptoError('DataError', `The JWK's "alg" must be "${alg}".`);
}
function base64UrlBytes(text, member) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw cryptoError('DataError', `The JWK's "${member}" is not base64url.`);
  const plain = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}
function base64UrlText(bytes) {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// ---- Key pairs ----

function asymmetricAlgorithm(name, algorithm, info) {
  if (kNamedCurve.includes(name)) return { name, namedCurve: info.curve };
  if (kAlgorithms[name].family === 'OKP') return { name };
  return { name, modulusLength: info.modulusBits, publicExponent: new Uint8Array(info.publicExponent), hash: algorithm.hash };
}
function importAsymmetric(format, keyData, algorithm, extractable, usages) {
  const { name } = algorithm;
  const spec = kAlgorithms[name];
  if (kNamedCurve.includes(name) && !kCurves.includes(algorithm.namedCurve)) throw cryptoError('NotSupportedError', `The curve '${algorithm.namedCurve}' is not supported.`);
  let info;
  if (format === 'jwk') {
    const jwk = jwkMembers(keyData);
    const priv = jwk.d !== undefined;
    checkUsages(usages, priv ? spec.private : spec.public, priv ? 'private' : 'public');
    const alg = name === 'ECDSA' ? { 'P-256': 'ES256', 'P-384': 'ES384', 'P-521': 'ES512' }[algorithm.namedCurve]
      : name === 'Ed25519' ? 'EdDSA' : spec.family === 'RSA' ? jwkAlg(name, algorithm.hash.name) : undefined;
    checkJwk(jwk, usages, extractable, alg);
    info = settle(N.cryptoImportKey('jwk', spec.family, curveOf(algorithm), null, jwk));
  } else if (format === 'spki' || format === 'pkcs8' || format === 'raw') {
    if (format === 'raw' && spec.family === 'RSA') throw cryptoError('NotSupportedError', `The 'raw' format is not supported for ${name} keys.`);
    const priv = format === 'pkcs8';
    checkUsages(usages, priv ? spec.private : spec.public, priv ? 'private' : 'public');
    const bytes = bufferBytes(keyData, "Failed to execute 'importKey' on 'SubtleCrypto': The provided value");
    info = settle(N.cryptoImportKey(format, spec.family, curveOf(algorithm), bytes, null));
  } else {
    throw cryptoError('NotSupportedError', `The '${format}' format is not supported.`);
  }
  if (info.type === 'private') requireUsages(usages);
  return makeKey(info.type, extractable, asymmetricAlgorithm(name, algorithm, info), usages, info);
}
function generatePair(algorithm, extractable, usages) {
  const { name } = algorithm;
  const spec = kAlgorithms[name];
  checkUsages(usages, [...spec.public, ...spec.private]);
  if (kNamedCurve.includes(name) && !kCurves.includes(algorithm.namedCurve)) throw cryptoError('NotSupportedError', `The curve '${algorithm.namedCurve}' is not supported.`);
  const pair = settle(N.cryptoGenerateKey(spec.family, curveOf(algorithm), algorithm.modulusLength || 0, algorithm.publicExponent || new Uint8Array(0)));
  const privateUsages = usages.filter((u) => spec.private.includes(u));
  requireUsages(privateUsages);
  const publicKey = makeKey('public', true, asymmetricAlgorithm(name, algorithm, pair.publicKey), usages.filter((u) => spec.public.includes(u)), pair.publicKey);
  const privateKey = makeKey('private', extractable, asymmetricAlgorithm(name, algorithm, pair.privateKey), privateUsages, pair.privateKey);
  return { publicKey, privateKey };
}

// ---- Exports ----

function exportKey(format, s) {
  if (!s.extractable) throw cryptoError('InvalidAccessError', 'The key is not extractable.');
  const { name } = s.algorithm;
  if (s.type === 'secret') {
    if (format === 'raw') return toBuffer(s.material);
    if (format !== 'jwk') throw cryptoError('NotSupportedError', `The '${format}' format is not supported for ${name} keys.`);
    const alg = name === 'HMAC' ? jwkAlg(name, s.algorithm.hash.name) : jwkAlg(name, s.material.length * 8);
    return { kty: 'oct', k: base64UrlText(s.material), alg, key_ops: s.usages.slice(), ext: true };
  }
  const family = kAlgorithms[name].family;
  if (format === 'jwk') {
    const jwk = settle(N.cryptoExportKey('jwk', family, s.material));
    if (family === 'RSA') jwk.alg = jwkAlg(name, s.algorithm.hash.name);
    return Object.assign(jwk, { key_ops: s.usages.slice(), ext: true });
  }
  if (!['spki', 'pkcs8', 'raw'].includes(format)) throw cryptoError('NotSupportedError', `The '${format}' format is not supported.`);
  if (format === 'raw' && family === 'RSA') throw cryptoError('NotSupportedError', `The 'raw' format is not supported for ${name} keys.`);
  return settle(N.cryptoExportKey(format, family, s.material));
}

// ---- SubtleCrypto ----

const kFormats = ['raw', 'spki', 'pkcs8', 'jwk'];
const formatOf = (value) => {
  const format = String(value);
  if (!kFormats.includes(format)) throw new TypeError(`The provided value '${format}' is not a valid enum value of type KeyFormat.`);
  return format;
};
// The method's work in a promise: what it throws rejects it. Arguments are counted first.
const subtleCall = (method, count, args, work) => new Promise((resolve) => {
  if (args.length < count) throw new TypeError(`Failed to execute '${method}' on 'SubtleCrypto': ${count} arguments required, but only ${args.length} present.`);
  resolve(work());
});

function encryptOrDecrypt(encrypt, algorithm, key, data) {
  const op = encrypt ? 'encrypt' : 'decrypt';
  algorithm = normalize(op, algorithm);
  const s = keyOf(key, "Failed to execute '" + op + "' on 'SubtleCrypto': parameter 2");
  const bytes = bufferBytes(data, `Failed to execute '${op}' on 'SubtleCrypto': parameter 3`);
  checkKey(s, algorithm, op);
  return cipher(encrypt, algorithm, s, bytes);
}
// The normalised cipher (an AES algorithm or RSA-OAEP) over the bytes, with a key already checked.
function cipher(encrypt, algorithm, s, bytes) {
  switch (algorithm.name) {
    case 'AES-GCM': return settle(N.cryptoAesGcm(encrypt, s.material, algorithm.iv, algorithm.additionalData, algorithm.tagLength, bytes));
    case 'AES-CTR': return settle(N.cryptoAesCtr(s.material, algorithm.counter, algorithm.length, bytes));
    case 'AES-KW': return settle(N.cryptoAesKw(encrypt, s.material, bytes));
    case 'RSA-OAEP': return settle(N.cryptoRsaOaep(encrypt, s.algorithm.hash.name, s.material, algorithm.label, bytes));
    default: return settle(N.cryptoAesCbc(encrypt, s.material, algorithm.iv, bytes));
  }
}
// A wrap's algorithm: its own wrapKey (AES-KW), else its encrypt.
function normalizeWrap(wrap, algorithm) {
  const name = typeof algorithm === 'string' ? algorithm : algorithm && algorithm.name;
  const known = kAlgorithmNames.find((n) => n.toUpperCase() === String(name).toUpperCase());
  const own = known && kAlgorithms[known].ops.includes(wrap ? 'wrapKey' : 'unwrapKey');
  return normalize(own ? (wrap ? 'wrapKey' : 'unwrapKey') : (wrap ? 'encrypt' : 'decrypt'), algorithm);
}
function signOrVerify(verify, algorithm, key, signature, data) {
  const op = verify ? 'verify' : 'sign';
  algorithm = normalize(op, algorithm);
  const s = keyOf(key, `Failed to execute '${op}' on 'SubtleCrypto': parameter 2`);
  const bytes = bufferBytes(data, `Failed to execute '${op}' on 'SubtleCrypto': parameter ${verify ? 4 : 3}`);
  checkKey(s, algorithm, op);
  const { name } = algorithm;
  if (name === 'HMAC') {
    const hash = s.algorithm.hash.name;
    return verify ? N.cryptoHmacVerify(hash, s.material, bytes, signature) : settle(N.cryptoHmac(hash, s.material, bytes));
  }
  const hash = name === 'ECDSA' ? algorithm.hash.name : name === 'Ed25519' ? 'SHA-512' : s.algorithm.hash.name;
  const salt = name === 'RSA-PSS' ? algorithm.saltLength : 0;
  if (verify) return N.cryptoVerify(name, hash, s.material, bytes, signature, salt);
  return settle(N.cryptoSign(name, hash, s.material, bytes, salt));
}
// ECDH's or X25519's shared secret of a private key already checked and the other party's
// public key, of the same algorithm and curve.
function deriveShared(algorithm, s, length) {
  const theirs = keyState.get(algorithm.public);
  if (theirs.type !== 'public') throw cryptoError('InvalidAccessError', 'The public member is not a public key.');
  if (theirs.algorithm.name !== s.algorithm.name) throw cryptoError('InvalidAccessError', `The public key is not an ${s.algorithm.name} key.`);
  if (theirs.algorithm.namedCurve !== s.algorithm.namedCurve) throw cryptoError('InvalidAccessError', "The public key is not of the private key's curve.");
  const bits = length === null || length === undefined ? null : Number(length) >>> 0;
  return settle(N.cryptoDeriveShared(s.material, theirs.material, bits));
}
// The normalised PBKDF2, HKDF, ECDH or X25519 algorithm over a key already checked.
function deriveBits(algorithm, s, length) {
  if (algorithm.name === 'ECDH' || algorithm.name === 'X25519') return deriveShared(algorithm, s, length);
  if (length === null || length === undefined) throw cryptoError('OperationError', 'The length must be given.');
  const bits = Number(length) >>> 0;
  if (bits % 8 !== 0) throw cryptoError('OperationError', 'The length must be a multiple of 8.');
  const hash = algorithm.hash.name;
  if (algorithm.name === 'PBKDF2') {
    if (bits === 0) throw cryptoError('OperationError', 'The length must not be 0.');
    return settle(N.cryptoPbkdf2(hash, s.material, algorithm.salt, algorithm.iterations, bits));
  }
  return settle(N.cryptoHkdf(hash, s.material, algorithm.salt, algorithm.info, bits));
}
function importKey(format, keyData, algorithm, extractable, usages) {
  algorithm = normalize('importKey', algorithm);
  usages = usageList(usages);
  return kAlgorithms[algorithm.name].family ? importAsymmetric(format, keyData, algorithm, !!extractable, usages)
                                            : importSecret(format, keyData, algorithm, !!extractable, usages);
}

class SubtleCrypto {
  constructor() { illegal(); }
  digest(algorithm, data) {
    return subtleCall('digest', 2, arguments, () => {
      const { name } = normalize('digest', algorithm);
      return settle(N.cryptoDigest(name, bufferBytes(data, "Failed to execute 'digest' on 'SubtleCrypto': parameter 2")));
    });
  }
  encrypt(algorithm, key, data) { return subtleCall('encrypt', 3, arguments, () => encryptOrDecrypt(true, algorithm, key, data)); }
  decrypt(algorithm, key, data) { return subtleCall('decrypt', 3, arguments, () => encryptOrDecrypt(false, algorithm, key, data)); }
  sign(algorithm, key, data) { return subtleCall('sign', 3, arguments, () => signOrVerify(false, algorithm, key, null, data)); }
  verify(algorithm, key, signature, data) {
    return subtleCall('verify', 4, arguments, () =>
      signOrVerify(true, algorithm, key, bufferBytes(signature, "Failed to execute 'verify' on 'SubtleCrypto': parameter 3"), data));
  }
  generateKey(algorithm, extractable, usages) {
    return subtleCall('generateKey', 3, arguments, () => {
      algorithm = normalize('generateKey', algorithm);
      usages = usageList(usages);
      return kAlgorithms[algorithm.name].family ? generatePair(algorithm, !!extractable, usages)
                                                : generateSecret(algorithm, !!extractable, usages);
    });
  }
  importKey(format, keyData, algorithm, extractable, usages) {
    return subtleCall('importKey', 5, arguments, () => importKey(formatOf(format), keyData, algorithm, extractable, usages));
  }
  exportKey(format, key) {
    return subtleCall('exportKey', 2, arguments, () => {
      format = formatOf(format);
      return exportKey(format, keyOf(key, "Failed to execute 'exportKey' on 'SubtleCrypto': parameter 2"));
    });
  }
  deriveBits(algorithm, baseKey, length) {
    return subtleCall('deriveBits', 2, arguments, () => {
      algorithm = normalize('deriveBits', algorithm);
      const s = keyOf(baseKey, "Failed to execute 'deriveBits' on 'SubtleCrypto': parameter 2");
      checkKey(s, algorithm, 'deriveBits');
      return deriveBits(algorithm, s, length);
    });
  }
  deriveKey(algorithm, baseKey, derivedKeyType, extractable, usages) {
    return subtleCall('deriveKey', 5, arguments, () => {
      algorithm = normalize('deriveBits', algorithm);
      const s = keyOf(baseKey, "Failed to execute 'deriveKey' on 'SubtleCrypto': parameter 2");
      const derived = normalize('importKey', derivedKeyType);
      const length = keyLength(normalize('get key length', derivedKeyType));
      checkKey(s, algorithm, 'deriveKey');
      const bits = deriveBits(algorithm, s, length);
      return importKey('raw', bits, derived, extractable, usageList(usages));
    });
  }
  // A key exported, then encrypted with the wrapping key; and back.
  wrapKey(format, key, wrappingKey, wrapAlgorithm) {
    return subtleCall('wrapKey', 4, arguments, () => {
      format = formatOf(format);
      const algorithm = normalizeWrap(true, wrapAlgorithm);
      const wrapping = keyOf(wrappingKey, "Failed to execute 'wrapKey' on 'SubtleCrypto': parameter 3");
      checkKey(wrapping, algorithm, 'wrapKey');
      const exported = exportKey(format, keyOf(key, "Failed to execute 'wrapKey' on 'SubtleCrypto': parameter 2"));
      const bytes = format === 'jwk' ? new TextEncoder().encode(JSON.stringify(exported)) : new Uint8Array(exported);
      return cipher(true, algorithm, wrapping, bytes);
    });
  }
  unwrapKey(format, wrappedKey, unwrappingKey, unwrapAlgorithm, unwrappedKeyAlgorithm, extractable, usages) {
    return subtleCall('unwrapKey', 7, arguments, () => {
      format = formatOf(format);
      const algorithm = normalizeWrap(false, unwrapAlgorithm);
      const unwrapping = keyOf(unwrappingKey, "Failed to execute 'unwrapKey' on 'SubtleCrypto': parameter 3");
      checkKey(unwrapping, algorithm, 'unwrapKey');
      const bytes = new Uint8Array(cipher(false, algorithm, unwrapping, bufferBytes(wrappedKey, "Failed to execute 'unwrapKey' on 'SubtleCrypto': parameter 2")));
      let keyData = bytes;
      if (format === 'jwk') {
        try { keyData = JSON.parse(new TextDecoder().decode(bytes)); } catch { throw cryptoError('DataError', 'The unwrapped key is not a JWK.'); }
      }
      return importKey(format, keyData, unwrappedKeyAlgorithm, extractable, usages);
    });
  }
}

for (const Kind of [SubtleCrypto, CryptoKey]) {
  Object.defineProperty(Kind.prototype, Symbol.toStringTag, { value: Kind.name, configurable: true });
}
return { cryptoGlobals: { SubtleCrypto, CryptoKey }, subtle: Object.create(SubtleCrypto.prototype) };
});
function installCrypto() {
  if (!N.secureContext()) return;
  defineGetter(Crypto.prototype, 'subtle', () => cryptoPart().subtle);
  defineGlobals(global, lazyGlobals(cryptoPart, 'cryptoGlobals', ['SubtleCrypto', 'CryptoKey']));
}
