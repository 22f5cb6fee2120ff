# A small authoritative DNS server for the SIP transport tests (python3-dnslib): answers on ADDRESS port 53
# over UDP from the zone file ZONE, read again for every query so that a test can change its records, and
# writes one line "TYPE name" per query to LOG.
#   - records whose owner and type match the question form the answer, in the order of the file;
#   - an SRV answer carries in its additional section the A and AAAA records of its targets that the
#     file lists after a line ";additional";
#   - a name without records of any type is a name error, a known name without records of the type an
#     empty answer.
import socket, sys
from dnslib import DNSRecord, RR, QTYPE, RCODE

address, zone, log = sys.argv[1], sys.argv[2], sys.argv[3]

def load():
    with open(zone) as f:
        text = f.read()
    main, _, extra = text.partition(';additional')
    return RR.fromZone(main), RR.fromZone(extra) if extra.strip() else []

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind((address, 53))
print('ready', flush=True)
while True:
    data, peer = udp.recvfrom(4096)
    q = DNSRecord.parse(data)
    name, qtype = q.q.qname, q.q.qtype
    r = q.reply()
    if not str(name).startswith('probe'):
        with open(log, 'a') as f:
            f.write('%s %s\n' % (QTYPE[qtype], str(name).rstrip('.')))
    records, additional = load()
    known = [rr for rr in records + additional if rr.rname == name]
    for rr in records:
        if rr.rname == name and rr.rtype == qtype:
            r.add_answer(rr)
            if qtype == QTYPE.SRV:
                for extra in additional:
                    if extra.rname == rr.rdata.target:
                        r.add_ar(extra)
    if not known:
        r.header.rcode = RCODE.NXDOMAIN
    udp.sendto(r.pack(), peer)
