// Parses header values with npm structured-headers and prints them in a plain form, one JSON line
// per value (null when the value does not parse):
//   node parse_structured.js dictionary|list TEXT...
// A dictionary is [[key, value, params], ...], a list [[value, params], ...]; params are
// [[key, value], ...]; a value is true/false, a number, "s:<string>", "t:<token>",
// "b:<base64>", or an array of [value, params] for an inner list.
'use strict';
const sh = require('structured-headers');

const bare = (v) => {
  if (v instanceof sh.Token) return 't:' + v.toString();
  if (v instanceof sh.ByteSequence) return 'b:' + v.toBase64();
  if (typeof v === 'string') return 's:' + v;
  return v;
};
const params = (m) => [...m].map(([k, v]) => [k, bare(v)]);
const value = (v) => (Array.isArray(v) ? v.map(([x, p]) => [bare(x), params(p)]) : bare(v));

const [kind, ...texts] = process.argv.slice(2);
for (const text of texts) {
  let out = null;
  try {
    if (kind === 'dictionary') out = [...sh.parseDictionary(text)].map(([k, [v, p]]) => [k, value(v), params(p)]);
    else out = sh.parseList(text).map(([v, p]) => [value(v), params(p)]);
  } catch (e) {
    out = null;
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}
