// A token issuer for the "t1-p384" protocol on an independent P-384 (npm @noble/curves), for the
// tests of our client. Binary arguments and answers are base64.
//   key ID SECRET                        the commitment key (u32 id, compressed Y = k*G)
//   issue ID SECRET REQUEST [bad-proof]  the issuance response with its batched proof
//   redeem ID SECRET REQUEST             JSON: whether the token is ours, the client data (CBOR)
//   h2c DST MESSAGE                      hash_to_curve P384_XMD:SHA-384_SSWU_RO_, "x y" in hex
'use strict';
const { p384, hashToCurve } = require('@noble/curves/p384');
const { hash_to_field } = require('@noble/curves/abstract/hash-to-curve');
const { sha384 } = require('@noble/hashes/sha512');
const cbor = require('cbor');

const Point = p384.ProjectivePoint;
const n = p384.CURVE.n;
const context = Buffer.concat([Buffer.from('OPRFV1-'), Buffer.from([1]), Buffer.from('-P384-SHA384')]);
const mod = (a) => ((a % n) + n) % n;
const u16 = (v) => Buffer.from([(v >> 8) & 0xff, v & 0xff]);
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
const prefixed = (bytes) => Buffer.concat([u16(bytes.length), Buffer.from(bytes)]);
const scalarBytes = (s) => Buffer.from(s.toString(16).padStart(96, '0'), 'hex');
const toScalar = (bytes) => BigInt('0x' + Buffer.from(bytes).toString('hex'));
const enc = (p) => Buffer.from(p.toRawBytes(true));

function hashToScalar(message) {
  const [[s]] = hash_to_field(message, 1, {
    DST: Buffer.concat([Buffer.from('HashToScalar-'), context]), p: n, m: 1, k: 192, expand: 'xmd', hash: sha384,
  });
  return s;
}
const hashToGroup = (message) => hashToCurve(message, { DST: Buffer.concat([Buffer.from('HashToGroup-'), context]) });

function composites(key, blinded, evaluated, secret) {
  const seed = sha384(Buffer.concat([prefixed(enc(key)), prefixed(Buffer.concat([Buffer.from('Seed-'), context]))]));
  let m = Point.ZERO;
  let z = Point.ZERO;
  blinded.forEach((c, i) => {
    const d = hashToScalar(Buffer.concat([prefixed(seed), u16(i), prefixed(enc(c)), prefixed(enc(evaluated[i])),
                                          Buffer.from('Composite')]));
    m = m.add(c.multiply(d));
    if (secret === undefined) z = z.add(evaluated[i].multiply(d));
  });
  if (secret !== undefined) z = m.multiply(secret);
  return [m, z];
}

function secretOf(hex) { return mod(BigInt('0x' + hex)); }

const [command, ...args] = process.argv.slice(2);
if (command === 'key') {
  const [id, secret] = args;
  process.stdout.write(Buffer.concat([u32(Number(id)), enc(Point.BASE.multiply(secretOf(secret)))]).toString('base64'));
} else if (command === 'issue') {
  const [id, secretHex, requestB64, mode] = args;
  const k = secretOf(secretHex);
  const request = Buffer.from(requestB64, 'base64');
  const count = request.readUInt16BE(0);
  const blinded = [];
  for (let i = 0; i < count; i++) blinded.push(Point.fromHex(request.subarray(2 + 49 * i, 2 + 49 * (i + 1))));
  const evaluated = blinded.map((b) => b.multiply(k));
  const key = Point.BASE.multiply(k);
  const [m, z] = composites(key, blinded, evaluated, k);
  const r = mod(toScalar(require('crypto').randomBytes(72)));
  const t2 = Point.BASE.multiply(r);
  const t3 = m.multiply(r);
  const c = hashToScalar(Buffer.concat([prefixed(enc(key)), prefixed(enc(m)), prefixed(enc(z)), prefixed(enc(t2)),
                                        prefixed(enc(t3)), Buffer.from('Challenge')]));
  let s = mod(r - c * k);
  if (mode === 'bad-proof') s = mod(s + 1n);
  process.stdout.write(Buffer.concat([u16(count), u32(Number(id)), ...evaluated.map(enc), scalarBytes(c),
                                      scalarBytes(s)]).toString('base64'));
} else if (command === 'redeem') {
  const [id, secretHex, requestB64] = args;
  const k = secretOf(secretHex);
  const request = Buffer.from(requestB64, 'base64');
  const tokenLength = request.readUInt16BE(0);
  const token = request.subarray(2, 2 + tokenLength);
  const dataLength = request.readUInt16BE(2 + tokenLength);
  const clientData = request.subarray(4 + tokenLength, 4 + tokenLength + dataLength);
  const time = request.readBigUInt64BE(4 + tokenLength + dataLength);
  const keyId = token.readUInt32BE(0);
  const nonce = token.subarray(4, 68);
  const unblinded = Point.fromHex(token.subarray(68));
  const ok = keyId === Number(id) && hashToGroup(nonce).multiply(k).equals(unblinded);
  const data = dataLength ? cbor.decodeFirstSync(clientData) : null;
  process.stdout.write(JSON.stringify({ ok, time: Number(time), clientData: data instanceof Map ? Object.fromEntries(data) : data }));
} else if (command === 'h2c') {
  const [dst, message] = args;
  const p = hashToCurve(Buffer.from(message, 'utf8'), { DST: dst }).toAffine();
  process.stdout.write(p.x.toString(16).padStart(96, '0') + ' ' + p.y.toString(16).padStart(96, '0'));
} else {
  process.stderr.write('unknown command\n');
  process.exit(2);
}
