// The npm peers of the SMS tests. Texts travel as hexadecimal UTF-8; each command prints JSON.
//   read-submits HEX...     node-pdu parses SMS-SUBMIT TPDUs: [{text, pointer, segments, current}]
//   deliver NUMBER TEXTHEX  node-pdu writes SMS-DELIVER TPDUs (hex, without the SMSC part)
//   gsm7                    the gsm7 package's default alphabet and extension table, septet by septet
//   split TEXTHEX...        split-sms: [{characterSet, parts}]
'use strict';
const pdu = require('node-pdu');
const gsm7 = require('gsm7');
const split = require('split-sms');

const text = (hex) => Buffer.from(hex, 'hex').toString('utf8');
const [command, ...args] = process.argv.slice(2);
let out;
if (command === 'read-submits') {
  out = args.map((hex) => {
    const m = pdu.parse('00' + hex);
    const part = m.data.parts[0];
    const h = part.header ? JSON.parse(JSON.stringify(part.header)) : null;
    return { text: m.data.getText(), pointer: h ? h.POINTER : null, segments: h ? h.SEGMENTS : null, current: h ? h.CURRENT : null };
  });
} else if (command === 'deliver') {
  const d = new pdu.Deliver(args[0], text(args[1]));
  // Each part string starts with the empty SMSC element "00".
  out = d.getPartStrings().map((s) => s.slice(2));
} else if (command === 'gsm7') {
  const base = [];
  const ext = {};
  for (let v = 0; v < 128; ++v) {
    if (v === 27) { base.push(null); continue; }
    const s = gsm7.decode(Buffer.from([v]));
    base.push(s.length ? s.codePointAt(0) : null);
    const e = gsm7.decode(Buffer.from([27 | ((v & 1) << 7), v >> 1]));
    if (e.length && e !== 'undefined') ext[v] = e.codePointAt(0);
  }
  out = { base, ext };
} else if (command === 'split') {
  out = args.map((hex) => {
    const r = split.split(text(hex));
    return { characterSet: r.characterSet, parts: r.parts.length };
  });
} else {
  process.stderr.write('unknown command\n');
  process.exit(2);
}
process.stdout.write(JSON.stringify(out) + '\n');
