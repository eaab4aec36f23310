// An HTTPS token issuer for the handler tests, over token_issuer.js; prints its port first.
//   node token_issuer_server.js CERT KEY KEY_ID SECRET
// Paths:
//   /issue    answers the blinded request of the issuance header with signed tokens
//   /redeem   checks the token of the redemption header; answers a record body and, with
//             ?lifetime=V, the lifetime header with V
//   /sign     parses the signing header with npm structured-headers
// Every answer's body is JSON: the request headers, and for /sign the parsed list (null when it
// does not parse). With ?omit=1 the operation's answer header is left out; ?answer=TEXT sends TEXT.
'use strict';
const https = require('https');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const structured = require('structured-headers');

const [certFile, keyFile, keyId, secret] = process.argv.slice(2);
const issuerScript = path.join(__dirname, 'token_issuer.js');
const run = (...args) => execFileSync(process.execPath, [issuerScript, ...args], { env: process.env }).toString();

function parsedList(text) {
  try {
    return structured.parseList(text).map(([value, params]) => [value, Object.fromEntries(params)]);
  } catch (e) {
    return null;
  }
}

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (req, res) => {
  const url = new URL(req.url, 'https://127.0.0.1');
  const omit = url.searchParams.get('omit') === '1';
  const answer = url.searchParams.get('answer');
  const body = { headers: req.headers };
  const headers = { 'Content-Type': 'application/json' };
  try {
    if (url.pathname === '/issue') {
      const ask = req.headers['sec-blind-token-issuing'];
      if (!omit) headers['Sec-Blind-Token-Issuing'] = answer !== null ? answer : run('issue', keyId, secret, ask);
    } else if (url.pathname === '/redeem') {
      const ask = req.headers['sec-blind-token-redeems'];
      const verdict = JSON.parse(run('redeem', keyId, secret, ask));
      body.redeemed = verdict;
      if (!omit) headers['Sec-Blind-Token-Redeems'] = answer !== null ? answer : (verdict.ok ? 'record-of-' + verdict.time : 'refused');
    } else if (url.pathname === '/sign') {
      const proof = req.headers['sec-blind-token-proof'];
      body.list = proof === undefined ? null : parsedList(proof);
    }
    const lifetime = url.searchParams.get('lifetime');
    if (lifetime !== null) headers['Sec-Blind-Token-Record-Life-Secs'] = lifetime;
  } catch (e) {
    res.writeHead(500, { 'Content-Type': 'text/plain' });
    res.end(String(e));
    return;
  }
  res.writeHead(200, headers);
  res.end(JSON.stringify(body));
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
