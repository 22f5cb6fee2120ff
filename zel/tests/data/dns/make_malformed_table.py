# Prints the table of well-formed and malformed DNS packets of zel_net_dns_message_test.cpp, built with
# dnspython (run with /usr/bin/python3, where Debian's python3-dnspython lives).
import dns.message, dns.rrset, dns.name, dns.rdatatype, struct
def resp(qname, qtype, answers=(), additional=(), ttl=300):
    q = dns.message.make_query(qname, qtype, use_edns=False); q.id = 0x1234
    r = dns.message.make_response(q)
    for (n,t,*v) in answers: r.answer.append(dns.rrset.from_text(n, ttl, 'IN', t, *v))
    for (n,t,*v) in additional: r.additional.append(dns.rrset.from_text(n, ttl, 'IN', t, *v))
    return r.to_wire()
def hdr(qd=1,an=0,ns=0,ar=0): return struct.pack('!HHHHHH',0x1234,0x8180,qd,an,ns,ar)
out=[]
base = resp('sip.example.com.', 'A', [('sip.example.com.','A','192.0.2.1')])
out.append(('well formed A answer', base.hex(), True))
# TTLs
for ttl in (604800, 604801, 2**32-1):
    out.append(('ttl %d'%ttl, resp('a.example.', 'A', [('a.example.','A','192.0.2.1')], ttl=ttl).hex(), True))
out.append(('pointer to itself', (hdr()+b'\xc0\x0c'+b'\x00\x01\x00\x01').hex(), False))
out.append(('two pointers at each other', (hdr()+b'\xc0\x0e\xc0\x0c\x00\x01\x00\x01').hex(), False))
out.append(('pointer forwards', (hdr()+b'\xc0\x12\x00\x01\x00\x01'+b'\x03abc\x00').hex(), True))
out.append(('answer count beyond the data', (base[:6]+b'\x00\x05'+base[8:]).hex(), False))
out.append(('additional count 65535', (base[:10]+b'\xff\xff'+base[12:]).hex(), False))
out.append(('label type 0x40', (hdr()+b'\x40abc\x00\x00\x01\x00\x01').hex(), False))
out.append(('label type 0x80', (hdr()+b'\x80abc\x00\x00\x01\x00\x01').hex(), False))
out.append(('name ends with the packet', (hdr()+b'\x03abc').hex(), False))
out.append(('rdlength past the end', (base[:-6]+b'\x00\x05'+base[-4:]).hex(), False))
n255 = dns.name.from_text('.'.join(['a'*63]*3 + ['a'*61])).to_wire()
assert len(n255)==255
out.append(('name of 255 octets', (hdr()+n255+b'\x00\x01\x00\x01').hex(), True))
n256 = b'\x3f'+b'a'*63+b'\x3f'+b'a'*63+b'\x3f'+b'a'*63+b'\x3e'+b'a'*62+b'\x00'
assert len(n256)==256
out.append(('name of 256 octets', (hdr()+n256+b'\x00\x01\x00\x01').hex(), False))
# 256 octets made of labels before a pointer and the rest behind it
tail = b'\x3f'+b'b'*63+b'\x00'                 # 65 octets at offset 12+4+... placed after question
pkt = hdr(qd=1,an=1)+b'\x00\x00\x01\x00\x01'
off = len(pkt)
pkt += tail
owner = b'\x3f'+b'a'*63+b'\x3f'+b'a'*63+b'\x3e'+b'a'*62 + struct.pack('!H',0xc000|off)
pkt = pkt  # tail is not a record: rebuild with tail inside RDATA of a record instead
pkt = hdr(qd=0,an=2)
rr1 = b'\x00'+struct.pack('!HHIH',16,1,0,len(tail)+0)
off = len(pkt)+len(rr1)
pkt += rr1+tail
owner_ok = b'\x3f'+b'a'*63+b'\x3f'+b'a'*63+b'\x3d'+b'a'*61 + struct.pack('!H',0xc000|off)
owner_bad = b'\x3f'+b'a'*63+b'\x3f'+b'a'*63+b'\x3e'+b'a'*62 + struct.pack('!H',0xc000|off)
rr = struct.pack('!HHIH',1,1,0,4)+b'\x01\x02\x03\x04'
out.append(('255 octets across a pointer', (pkt+owner_ok+rr).hex(), True))
out.append(('256 octets across a pointer', (pkt+owner_bad+rr).hex(), False))
out.append(('trailing bytes', (base+b'\xde\xad').hex(), True))
out.append(('header only', hdr(0,0,0,0).hex(), True))
out.append(('eleven bytes', hdr(0,0,0,0)[:11].hex(), False))
for name, h, ok in out:
    print('    {"%s", "%s", %s},' % (name, h, 'true' if ok else 'false'))
