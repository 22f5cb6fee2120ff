// Reads each SDP file named on the command line with sdp-transform and prints the fields the zel_sdp
// tests compare, one "key<TAB>value" line each, after a "### <file>" line. Exit code 3 when the
// package is not installed.
'use strict';
const fs = require('fs');
let transform;
try {
  transform = require('sdp-transform');
} catch (e) {
  process.stdout.write('sdp-transform missing\n');
  process.exit(3);
}

const s = (v) => (v === undefined || v === null ? '' : String(v));

function emit(out, key, value) {
  out.push(key + '\t' + s(value).replace(/[\t\r\n]/g, ' '));
}

function level(out, prefix, x) {
  if (x.connection) emit(out, prefix + 'c', 'IP' + s(x.connection.version) + ' ' + s(x.connection.ip));
  if (x.iceUfrag !== undefined) emit(out, prefix + 'ice-ufrag', x.iceUfrag);
  if (x.icePwd !== undefined) emit(out, prefix + 'ice-pwd', x.icePwd);
  if (x.fingerprint) emit(out, prefix + 'fingerprint', x.fingerprint.type.toLowerCase() + ' ' + x.fingerprint.hash.replace(/:/g, '').toUpperCase());
  if (x.setup) emit(out, prefix + 'setup', x.setup.toLowerCase());
  if (x.direction) emit(out, prefix + 'direction', x.direction.toLowerCase());
}

for (const file of process.argv.slice(2)) {
  const out = [];
  const sdp = transform.parse(fs.readFileSync(file, 'latin1'));
  const o = sdp.origin || {};
  emit(out, 'o', [o.username, o.sessionId, o.sessionVersion, o.netType, 'IP' + s(o.ipVer), o.address].map(s).join(' '));
  level(out, '', sdp);
  (sdp.media || []).forEach((m, i) => {
    const p = 'm' + i + '.';
    emit(out, p + 'm', [m.type, s(m.port) + (m.numPorts !== undefined ? '/' + s(m.numPorts) : ''), m.protocol, s(m.payloads)].map(s).join(' '));
    level(out, p, m);
    for (const r of m.rtp || []) emit(out, p + 'rtpmap.' + s(r.payload), [r.codec, r.rate, r.encoding].map(s).join('/'));
    for (const f of m.fmtp || []) emit(out, p + 'fmtp.' + s(f.payload), f.config);
    (m.candidates || []).forEach((c, j) => {
      emit(out, p + 'candidate' + j, [c.foundation, c.component, c.transport, c.priority, c.ip, c.port, c.type, c.raddr, c.rport].map(s).join(' '));
    });
    (m.crypto || []).forEach((c, j) => emit(out, p + 'crypto' + j, [c.id, c.suite, c.config].map(s).join(' ')));
    for (const x of m.ssrcs || []) emit(out, p + 'ssrc.' + s(x.id) + '.' + s(x.attribute), x.value);
  });
  out.sort();
  process.stdout.write('### ' + file + '\n' + out.join('\n') + (out.length ? '\n' : ''));
}
