// Writes serialized-value wire structs whose encoded bytes v8.serialize() made ("make <dir>"), and
// checks that the bytes a reader wrote back for each ("<n>.svm.out") deserialize to the same
// values ("check <dir>"). Also the generator of the seeds in fuzz/render_common/messaging_corpus.
'use strict';
const fs = require('fs');
const path = require('path');
const util = require('util');
const v8 = require('v8');

const values = [
  null,
  'text with ünïcode and 😀',
  -0,
  NaN,
  123456789n,
  [1, 'two', { three: [3] }],
  new Map([[1, 'a'], ['b', new Set([2, 3])]]),
  new Date(1700000000000),
  new Uint8Array([0, 1, 254, 255]),
  { nested: { deeper: { list: [true, false, undefined] } }, when: new Date(0) },
  'x'.repeat(70000),
];

// The 88-byte struct at byte 0: the bytes inline behind the union at 8, the carried values, and
// the sender context id behind 72; no blobs, origin or endpoints.
function wireStruct(bytes, n) {
  const arrayBytes = 8 + bytes.length;
  const arraySize = (arrayBytes + 7) & ~7;
  const idAt = 88 + arraySize;
  const out = Buffer.alloc(idAt + 24);
  out.writeUInt32LE(88, 0);
  out.writeUInt32LE(16, 8);  // union size; tag 0 at 12
  out.writeBigUInt64LE(BigInt(88 - 16), 16);
  out.writeBigUInt64LE(BigInt(n) * 1000n + 7n, 40);
  out.writeBigInt64LE(-BigInt(n), 48);
  out.writeBigInt64LE(BigInt(n) << 40n, 56);
  out.writeUInt8(n % 4, 64);
  out.writeBigUInt64LE(BigInt(idAt - 72), 72);
  out.writeUInt32LE(arrayBytes, 88);
  out.writeUInt32LE(bytes.length, 92);
  bytes.copy(out, 96);
  out.writeUInt32LE(24, idAt);
  out.writeBigUInt64LE(0x0123456789abcdefn + BigInt(n), idAt + 8);
  out.writeBigUInt64LE(0xfedcba9876543210n, idAt + 16);
  return out;
}

const [mode, dir] = process.argv.slice(2);
if (mode === 'make') {
  fs.mkdirSync(dir, { recursive: true });
  values.forEach((value, n) => fs.writeFileSync(path.join(dir, `${n}.svm`), wireStruct(v8.serialize(value), n)));
} else if (mode === 'check') {
  let failures = 0;
  values.forEach((value, n) => {
    const back = v8.deserialize(fs.readFileSync(path.join(dir, `${n}.svm.out`)));
    if (!util.isDeepStrictEqual(back, value)) {
      console.log(`value ${n} came back as ${util.inspect(back).slice(0, 200)}`);
      ++failures;
    }
  });
  process.exit(failures === 0 ? 0 : 1);
} else {
  console.log('usage: serialized_values.js make|check <dir>');
  process.exit(2);
}
