#!/usr/bin/python3
# Builds certificates with unusual extension encodings through python3-cryptography and writes, per case, the
# certificate DER in hexadecimal with the slot the extension must land in:
#   zel/tests/data/x509/extension_vectors.txt: <case> <slot or "other"> <critical 0/1> <certificate DER hex>
# Run with Debian's interpreter (/usr/bin/python3), which has the cryptography module.
import datetime, ipaddress, os, sys
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID, ObjectIdentifier
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../zel/tests/data/x509/extension_vectors.txt")
key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Zel Extension Vector")])
start = datetime.datetime(2024, 1, 1)

def make(ext, critical):
    b = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
         .serial_number(1).not_valid_before(start).not_valid_after(start + datetime.timedelta(days=365))
         .add_extension(ext, critical))
    return b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER).hex().upper()

dn = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Zel")])
cases = [
    ("aki_with_issuer_and_serial", "authority_key_identifier", False,
     x509.AuthorityKeyIdentifier(b"\x01\x02\x03", [x509.DirectoryName(dn)], 0x1234)),
    ("aki_serial_only", "authority_key_identifier", False,
     x509.AuthorityKeyIdentifier(None, [x509.DirectoryName(dn)], 7)),
    ("ski_empty", "subject_key_identifier", False, x509.SubjectKeyIdentifier(b"")),
    ("key_usage_decipher_only", "key_usage", True,
     x509.KeyUsage(False, False, False, False, True, False, False, False, True)),
    ("san_every_form", "subject_alt_name", False, x509.SubjectAlternativeName([
        x509.DNSName("a.test"), x509.RFC822Name("a@test"), x509.UniformResourceIdentifier("sip:a@test"),
        x509.IPAddress(ipaddress.ip_address("2001:db8::1")), x509.RegisteredID(ObjectIdentifier("1.2.3.4")),
        x509.DirectoryName(dn), x509.OtherName(ObjectIdentifier("1.2.3.5"), b"\x0c\x01a")])),
    ("ian_critical", "issuer_alt_name", True, x509.IssuerAlternativeName([x509.DNSName("issuer.test")])),
    ("basic_constraints_large_path", "basic_constraints", True, x509.BasicConstraints(True, 2147483647)),
    ("name_constraints_email_and_dir", "name_constraints", True, x509.NameConstraints(
        [x509.RFC822Name("test"), x509.DirectoryName(dn)], [x509.IPAddress(ipaddress.ip_network("10.0.0.0/8"))])),
    ("name_constraints_dns_only", "name_constraints", True, x509.NameConstraints([x509.DNSName("test")], None)),
    ("policy_constraints_one_field", "policy_constraints", True, x509.PolicyConstraints(None, 0)),
    ("eku_unknown_purpose", "extended_key_usage", False,
     x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH, ObjectIdentifier("1.2.3.99")])),
    ("inhibit_any_policy_zero", "inhibit_any_policy", True, x509.InhibitAnyPolicy(0)),
    ("certificate_policies", "other", False,
     x509.CertificatePolicies([x509.PolicyInformation(ObjectIdentifier("2.5.29.32.0"), None)])),
    ("unrecognized_critical", "other", True, x509.UnrecognizedExtension(ObjectIdentifier("1.2.3.4.5"), b"\x05\x00")),
]
with open(out, "w") as f:
    for case, slot, critical, ext in cases:
        f.write(f"{case} {slot} {int(critical)} {make(ext, critical)}\n")
