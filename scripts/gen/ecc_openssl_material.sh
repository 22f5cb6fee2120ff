#!/bin/sh
# Makes the OpenSSL-side material of the elliptic-curve tests in zel/tests/data/ecc: for each of the 22 named
# curves its parameters (named and explicit), a key pair as PKCS #8, SEC 1 and SubjectPublicKeyInfo, the SEC 1
# key with explicit parameters, a peer key and the secret `pkeyutl -derive` agrees on; ECDSA signatures of one
# message with each hash on five curves; compressed public keys on secp224k1 and secp224r1.
set -eu
out="$(dirname "$0")/../../zel/tests/data/ecc"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
for c in secp112r1 secp112r2 secp128r1 secp128r2 secp160k1 secp160r1 secp160r2 secp192k1 prime192v1 secp224k1 \
         secp224r1 secp256k1 prime256v1 secp384r1 secp521r1 brainpoolP160r1 brainpoolP192r1 brainpoolP224r1 \
         brainpoolP256r1 brainpoolP320r1 brainpoolP384r1 brainpoolP512r1; do
    openssl ecparam -name $c -outform DER -out $c.named.der
    openssl ecparam -name $c -param_enc explicit -outform DER -out $c.explicit.der
    for k in key peer; do
        openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:$c 2>/dev/null |
            openssl pkcs8 -topk8 -nocrypt -outform DER -out $c.$k.pkcs8.der
        openssl pkey -inform DER -in $c.$k.pkcs8.der -pubout -outform DER -out $c.$k.spki.der
    done
    openssl pkey -inform DER -in $c.key.pkcs8.der -traditional | sed '/-----/d' | base64 -d > $c.key.sec1.der
    openssl ec -inform DER -in $c.key.sec1.der -param_enc explicit -outform DER -out $c.key.explicit.sec1.der 2>/dev/null
    openssl pkeyutl -derive -keyform DER -inkey $c.key.pkcs8.der -peerform DER -peerkey $c.peer.spki.der \
        -out $c.shared.bin
done
printf 'message signed by OpenSSL' > message.txt
for c in prime256v1 secp384r1 secp521r1 secp256k1 brainpoolP256r1; do
    for h in sha1 sha224 sha256 sha384 sha512; do
        openssl dgst -$h -keyform DER -sign $c.key.pkcs8.der -out $c.$h.sig message.txt
    done
done
for c in secp224k1 secp224r1; do
    openssl ec -inform DER -in $c.key.sec1.der -pubout -conv_form compressed -outform DER -out $c.key.compressed.spki.der 2>/dev/null
done
