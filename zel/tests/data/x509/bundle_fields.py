#!/usr/bin/python3
# Prints, per certificate of a PEM bundle, the fields the X.509 bundle test compares: the DER of subject and
# issuer, the serial number, the validity bounds and every extension as OID:critical, one line each.
import sys
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding

data = open(sys.argv[1], 'rb').read()
import re
blocks = re.findall(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", data, re.S)
for cert in (x509.load_pem_x509_certificate(b) for b in blocks):
    serial = cert.serial_number
    serial_hex = serial.to_bytes(serial.bit_length() // 8 + 1, 'big', signed=False).hex()
    exts = ",".join(f"{e.oid.dotted_string}:{int(e.critical)}" for e in cert.extensions)
    nb = cert.not_valid_before.strftime("%Y%m%d%H%M%S")
    na = cert.not_valid_after.strftime("%Y%m%d%H%M%S")
    print(cert.subject.public_bytes().hex(), cert.issuer.public_bytes().hex(), serial_hex, nb, na, exts or "-")
