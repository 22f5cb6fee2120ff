# Regenerates zel_aes_xts_vectors.inc: python3 gen_xts_vectors.py > zel_aes_xts_vectors.inc
# XTS-AES by OpenSSL (through Python's cryptography package); the tweak is given as its 16 bytes.
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def pattern(n, seed):
    return bytes((i * 31 + 7 + seed) % 251 for i in range(n))

def be(n):
    return n.to_bytes(16, 'big')

cases = [
    (32, be(0), 16), (32, be(1), 17), (32, be(2), 31), (32, bytes(range(16)), 100),
    (64, be(0), 448), (64, be(1), 512), (64, be(2), 512), (64, be(0x0102030405060708), 33),
    (64, be(7), 16), (64, be(9), 47), (64, bytes(range(200, 216)), 513),
]
for i, (key_size, tweak, size) in enumerate(cases):
    key = pattern(key_size, 3 * i + 1)
    data = pattern(size, 5 * i + 2)
    enc = Cipher(algorithms.AES(key), modes.XTS(tweak)).encryptor()
    out = enc.update(data) + enc.finalize()
    print('{"%s", "%s", "%s", "%s"},' % (key.hex(), tweak.hex(), data.hex(), out.hex()))
