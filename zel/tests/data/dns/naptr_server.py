# A NAPTR server for the SIP target selection tests (python3-dnslib): answers on ADDRESS port 53 over UDP from
# the records of RECORDS, a file of lines "name ttl order preference flags services regexp replacement" (an
# empty regexp written as -), and writes one line "name type" per query to LOG. Names without records get an
# empty answer; "probe.test" gets A 192.0.2.1.
import socket, sys
from dnslib import DNSRecord, DNSLabel, RR, A, NAPTR, QTYPE

address, records_file, log = sys.argv[1], sys.argv[2], sys.argv[3]

records = {}
for line in open(records_file):
    parts = line.split()
    if len(parts) != 8: continue
    name, ttl, order, preference, flags, services, regexp, replacement = parts
    records.setdefault(name.lower().rstrip('.') + '.', []).append(
        (int(ttl), int(order), int(preference), flags, services, '' if regexp == '-' else regexp, replacement))

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind((address, 53))
print('ready', flush=True)
while True:
    data, peer = udp.recvfrom(4096)
    q = DNSRecord.parse(data)
    name = str(q.q.qname).lower()
    with open(log, 'a') as f:
        f.write('%s %s\n' % (name.rstrip('.'), QTYPE[q.q.qtype]))
    r = q.reply()
    if name.startswith('probe'):
        r.add_answer(RR(str(q.q.qname), QTYPE.A, rdata=A('192.0.2.1'), ttl=60))
    elif q.q.qtype == QTYPE.NAPTR:
        for ttl, order, preference, flags, services, regexp, replacement in records.get(name, []):
            r.add_answer(RR(str(q.q.qname), QTYPE.NAPTR, ttl=ttl,
                            rdata=NAPTR(order, preference, flags.encode(), services.encode(), regexp.encode(),
                                        DNSLabel(replacement))))
    udp.sendto(r.pack(), peer)
