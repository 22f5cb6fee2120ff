# A scripted DNS server for the transport tests (python3-dnslib): answers on ADDRESS port 53 over UDP and TCP
# as MODE says, and writes one line "name source-port id" per UDP query to LOG.
#   good   - the answer A 192.0.2.1
#   spoof  - first forged or wrong replies carrying A 192.0.2.66 (from another address, from another port,
#            with another id, for another question, with QR 0), then the answer
#   tc     - over UDP a truncated reply carrying A 192.0.2.66; over TCP the answer
#   tc-bad - over UDP a truncated reply; over TCP a reply with another id
#   silent - nothing
#   nxdomain - a name error
#   root, root-noglue, root-zero-glue - referrals of "test." to ns1.test (glue 127.0.0.3, none, 0.0.0.0)
#   root-nsname - referrals of "test." to ns1.test without glue; ns1.test itself: A 127.0.0.3, no AAAA
#   root-wrong-owner - a referral of "other." to ns1.other (glue 127.0.0.3), whatever the name
#   zone   - the answer A 192.0.2.1 with the authority bit for any name
#   cname-loop - loop.test CNAME loop2.test and loop2.test CNAME loop.test
#   cname-split - x.test CNAME y.test, y.test CNAME x.test, each in its own response
#   cname-late  - x.test CNAME y.test at once; y.test A 192.0.2.7 after 300 ms
#   additional-only - the A record only in the additional section
import socket, sys, threading
from dnslib import DNSRecord, RR, A, NS, CNAME, QTYPE

address, mode, log = sys.argv[1], sys.argv[2], sys.argv[3]

def answer(query, ip='192.0.2.1'):
    r = query.reply()
    r.add_answer(RR(str(query.q.qname), QTYPE.A, rdata=A(ip), ttl=60))
    return r

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind((address, 53))
other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other_port.bind((address, 0))
other_address = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
other_address.bind(('127.0.0.9', 0))
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind((address, 53))
tcp.listen(4)

def serve_tcp():
    while True:
        c, _ = tcp.accept()
        data = b''
        while len(data) < 2 or len(data) < 2 + int.from_bytes(data[:2], 'big'):
            chunk = c.recv(4096)
            if not chunk: break
            data += chunk
        q = DNSRecord.parse(data[2:])
        r = answer(q)
        if mode == 'tc-bad': r.header.id = (q.header.id + 1) & 0xffff
        w = r.pack()
        c.sendall(len(w).to_bytes(2, 'big') + w)
        c.close()

threading.Thread(target=serve_tcp, daemon=True).start()
print('ready', flush=True)
while True:
    data, peer = udp.recvfrom(4096)
    q = DNSRecord.parse(data)
    with open(log, 'a') as f:
        f.write('%s %d %d\n' % (str(q.q.qname).rstrip('.'), peer[1], q.header.id))
    if mode == 'silent' or str(q.q.qname).startswith('probe'):
        if str(q.q.qname).startswith('probe'): udp.sendto(answer(q).pack(), peer)
        continue
    bad = answer(q, '192.0.2.66')
    if mode == 'spoof':
        other_address.sendto(bad.pack(), peer)
        other_port.sendto(bad.pack(), peer)
        wrong_id = answer(q, '192.0.2.66'); wrong_id.header.id = (q.header.id + 1) & 0xffff
        udp.sendto(wrong_id.pack(), peer)
        wrong_q = DNSRecord.question('other.test'); wrong_q.header.id = q.header.id
        udp.sendto(answer(wrong_q, '192.0.2.66').pack(), peer)
        as_query = answer(q, '192.0.2.66'); as_query.header.qr = 0
        udp.sendto(as_query.pack(), peer)
        udp.sendto(answer(q).pack(), peer)
    elif mode == 'root-nsname' and str(q.q.qname) == 'ns1.test.':
        r = q.reply() if q.q.qtype != QTYPE.A else answer(q, '127.0.0.3')
        udp.sendto(r.pack(), peer)
    elif mode.startswith('root'):
        r = q.reply()
        r.header.aa = 0
        zone = 'other.' if mode == 'root-wrong-owner' else 'test.'
        r.add_auth(RR(zone, QTYPE.NS, rdata=NS('ns1.' + zone), ttl=60))
        if mode in ('root', 'root-wrong-owner'):
            r.add_ar(RR('ns1.' + zone, QTYPE.A, rdata=A('127.0.0.3'), ttl=60))
        elif mode == 'root-zero-glue':
            r.add_ar(RR('ns1.test.', QTYPE.A, rdata=A('0.0.0.0'), ttl=60))
        udp.sendto(r.pack(), peer)
    elif mode == 'nxdomain':
        r = q.reply()
        r.header.rcode = 3
        udp.sendto(r.pack(), peer)
    elif mode == 'cname-loop':
        r = q.reply()
        r.add_answer(RR('loop.test.', QTYPE.CNAME, rdata=CNAME('loop2.test.'), ttl=60))
        r.add_answer(RR('loop2.test.', QTYPE.CNAME, rdata=CNAME('loop.test.'), ttl=60))
        udp.sendto(r.pack(), peer)
    elif mode == 'cname-split':
        r = q.reply()
        other = 'y.test.' if str(q.q.qname) == 'x.test.' else 'x.test.'
        r.add_answer(RR(str(q.q.qname), QTYPE.CNAME, rdata=CNAME(other), ttl=60))
        udp.sendto(r.pack(), peer)
    elif mode == 'cname-late':
        if str(q.q.qname) == 'x.test.':
            r = q.reply()
            r.add_answer(RR('x.test.', QTYPE.CNAME, rdata=CNAME('y.test.'), ttl=60))
            udp.sendto(r.pack(), peer)
        else:
            threading.Timer(0.3, udp.sendto, args=(answer(q, '192.0.2.7').pack(), peer)).start()
    elif mode == 'additional-only':
        r = q.reply()
        r.add_ar(RR(str(q.q.qname), QTYPE.A, rdata=A('192.0.2.66'), ttl=60))
        udp.sendto(r.pack(), peer)
    elif mode in ('tc', 'tc-bad'):
        r = answer(q, '192.0.2.66'); r.header.tc = 1
        udp.sendto(r.pack(), peer)
    else:
        udp.sendto(answer(q).pack(), peer)
