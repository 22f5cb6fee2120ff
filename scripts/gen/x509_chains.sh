#!/bin/bash
# Generates the certificate chains of the X.509 validation tests under zel/tests/data/x509/chains/<case>/ and
# records OpenSSL's verdict beside ours.
#
# Each case holds root.pem (the trusted certificate), sent.pem (the certificates a server sends, leaf first,
# in the order sent), host.txt (the name checked), expected.txt (our verdict: "ok" or "fail") and openssl.txt
# (the verdict of `openssl verify -x509_strict -purpose sslserver -verify_hostname -attime`). attime.txt at the
# top holds the validation time (seconds since 1970). Where the two verdicts differ on purpose, the case is
# listed in differences.txt with the reason.
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../../zel/tests/data/x509/chains}")
rm -rf "$out"; mkdir -p "$out"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
now=$(date +%s); attime=$((now + 86400)); echo "$attime" > "$out/attime.txt"

key() { # name type
    case $2 in
        rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $1.key 2>/dev/null ;;
        p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key ;;
        p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out $1.key ;;
    esac
}
# cert name subject-cn issuer-name ext-text [digest]
cert() {
    local name=$1 cn=$2 issuer=$3 ext=$4 md=${5:-sha256}
    printf '%b\n' "$ext" > $name.ext
    openssl req -new -key $name.key -subj "/O=Zel Test/CN=$cn" -out $name.csr
    if [ "$issuer" = self ]; then
        openssl x509 -req -in $name.csr -signkey $name.key -days 3650 -$md -extfile $name.ext -out $name.pem 2>/dev/null
    else
        openssl x509 -req -in $name.csr -CA $issuer.pem -CAkey $issuer.key -set_serial 0x$(openssl rand -hex 8) \
            -days 3650 -$md -extfile $name.ext -out $name.pem 2>/dev/null
    fi
}
ca_ext='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid'
leaf_ext='basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\nsubjectAltName=DNS:host.test'

key root rsa; cert root "Zel Test Root" self "$ca_ext"
key ecroot p256; cert ecroot "Zel Test EC Root" self "$ca_ext"

# case host expected leaf-issuer-chain... ; each case sets up its own intermediates
emit() { # case host expected anchor sent... ; CASE_ATTIME overrides the validation time of one case
    local c=$1 host=$2 expected=$3 anchor=$4; shift 4
    local at=${CASE_ATTIME:-$attime}
    mkdir -p "$out/$c"
    [ "$at" != "$attime" ] && echo "$at" > "$out/$c/attime.txt"
    cp $anchor.pem "$out/$c/root.pem"
    : > "$out/$c/sent.pem"; for s in "$@"; do cat $s.pem >> "$out/$c/sent.pem"; done
    echo "$host" > "$out/$c/host.txt"; echo "$expected" > "$out/$c/expected.txt"
    local untrusted=(); [ $# -gt 1 ] && { shift_list=("${@:2}"); cat "${shift_list[@]/%/.pem}" > untrusted.pem; untrusted=(-untrusted untrusted.pem); }
    if openssl verify -x509_strict -purpose sslserver -verify_hostname "$host" -attime $at -CAfile $anchor.pem \
        "${untrusted[@]}" $1.pem >/dev/null 2>&1; then echo ok; else echo fail; fi > "$out/$c/openssl.txt"
}

key int rsa; cert int "Zel Test Intermediate" root "$ca_ext"
key leaf rsa; cert leaf host.test int "$leaf_ext"
emit rsa_chain host.test ok root leaf int
emit rsa_chain_wrong_host other.test fail root leaf int
emit unordered_with_extra host.test ok root leaf ecroot int

key wild rsa; cert wild "*.host.test" int "${leaf_ext/DNS:host.test/DNS:*.host.test}"
emit wildcard a.host.test ok root wild int
emit wildcard_two_labels a.b.host.test fail root wild int

key cnonly rsa; cert cnonly host.test int 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth'
emit common_name_only host.test ok root cnonly int

key ipleaf rsa; cert ipleaf 192.0.2.7 int "${leaf_ext/DNS:host.test/IP:192.0.2.7}"
emit ip_address 192.0.2.7 ok root ipleaf int

key nobc rsa; cert nobc "Zel Test No BC" root 'keyUsage=keyCertSign\nsubjectKeyIdentifier=hash'
key nobcleaf rsa; cert nobcleaf host.test nobc "$leaf_ext"
emit missing_basic_constraints host.test fail root nobcleaf nobc

key noku rsa; cert noku "Zel Test No KeyCertSign" root 'basicConstraints=critical,CA:TRUE\nkeyUsage=digitalSignature\nsubjectKeyIdentifier=hash'
key nokuleaf rsa; cert nokuleaf host.test noku "$leaf_ext"
emit key_usage_without_cert_sign host.test fail root nokuleaf noku

key pl0 rsa; cert pl0 "Zel Test Pathlen 0" root 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=keyCertSign\nsubjectKeyIdentifier=hash'
key pl0sub rsa; cert pl0sub "Zel Test Below Pathlen 0" pl0 "$ca_ext"
key pl0leaf rsa; cert pl0leaf host.test pl0sub "$leaf_ext"
emit path_length_exceeded host.test fail root pl0leaf pl0sub pl0
cp pl0.key pl0self.key; openssl req -new -key pl0.key -subj "/O=Zel Test/CN=Zel Test Pathlen 0" -out pl0self.csr
printf '%b\n' "$ca_ext" > pl0self.ext
openssl x509 -req -in pl0self.csr -CA pl0.pem -CAkey pl0.key -set_serial 77 -days 3650 -extfile pl0self.ext -out pl0self.pem 2>/dev/null
key pl0selfleaf rsa; cert pl0selfleaf host.test pl0self "$leaf_ext"
emit path_length_self_issued host.test ok root pl0selfleaf pl0self pl0

key clientleaf rsa; cert clientleaf host.test int "${leaf_ext/serverAuth/clientAuth}"
emit client_auth_only host.test fail root clientleaf int

key critleaf rsa; cert critleaf host.test int "$leaf_ext\n1.2.3.4=critical,DER:05:00"
emit leaf_unknown_critical host.test fail root critleaf int
key critint rsa; cert critint "Zel Test Critical Int" root "$ca_ext\n1.2.3.4=critical,DER:05:00"
key critintleaf rsa; cert critintleaf host.test critint "$leaf_ext"
emit intermediate_unknown_critical host.test fail root critintleaf critint

for crit in critical noncritical; do
    c=$([ $crit = critical ] && echo "critical," || echo "")
    key nc$crit rsa; cert nc$crit "Zel Test NC $crit" root "$ca_ext\nnameConstraints=${c}permitted;DNS:allowed.test,excluded;DNS:bad.allowed.test,permitted;IP:192.0.2.0/255.255.255.0"
    key ncok$crit rsa; cert ncok$crit x.allowed.test nc$crit "${leaf_ext/DNS:host.test/DNS:x.allowed.test}"
    emit name_constraints_${crit}_permitted x.allowed.test ok root ncok$crit nc$crit
    key ncout$crit rsa; cert ncout$crit host.test nc$crit "$leaf_ext"
    emit name_constraints_${crit}_outside host.test fail root ncout$crit nc$crit
    key ncex$crit rsa; cert ncex$crit bad.allowed.test nc$crit "${leaf_ext/DNS:host.test/DNS:bad.allowed.test}"
    emit name_constraints_${crit}_excluded bad.allowed.test fail root ncex$crit nc$crit
    key ncip$crit rsa; cert ncip$crit 198.51.100.1 nc$crit "${leaf_ext/DNS:host.test/IP:198.51.100.1}"
    emit name_constraints_${crit}_ip_outside 198.51.100.1 fail root ncip$crit nc$crit
    key nccn$crit rsa; cert nccn$crit host.test nc$crit 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth'
    emit name_constraints_${crit}_common_name host.test fail root nccn$crit nc$crit
done

key sha1leaf rsa; cert sha1leaf host.test int "$leaf_ext" sha1
emit sha1_link host.test fail root sha1leaf int
key md5leaf rsa; cert md5leaf host.test int "$leaf_ext" md5
emit md5_link host.test fail root md5leaf int

key ecint p384; cert ecint "Zel Test EC Intermediate" ecroot "$ca_ext" sha384
key ecleaf p256; cert ecleaf host.test ecint "$leaf_ext" sha384
emit ecdsa_p256_root_p384_intermediate host.test ok ecroot ecleaf ecint
key mixint p256; cert mixint "Zel Test Mixed Intermediate" root "$ca_ext"
key mixleaf rsa; cert mixleaf host.test mixint "$leaf_ext" sha512
emit mixed_rsa_root_ecdsa_intermediate host.test ok root mixleaf mixint
key ecsha1leaf p256; cert ecsha1leaf host.test ecint "$leaf_ext" sha1
emit ecdsa_sha1_link host.test fail ecroot ecsha1leaf ecint

# Cross-signed: the EC intermediate's key also certified by the RSA root; the server sends the cross
# certificate and the trusted root is the RSA one.
openssl req -new -key ecint.key -subj "/O=Zel Test/CN=Zel Test EC Intermediate" -out cross.csr
printf '%b\n' "$ca_ext" > cross.ext
openssl x509 -req -in cross.csr -CA root.pem -CAkey root.key -set_serial 99 -days 3650 -extfile cross.ext -out cross.pem 2>/dev/null
emit cross_signed host.test ok root ecleaf ecint cross

# Pinned: a self-signed leaf that is itself trusted.
key pin rsa; cert pin host.test self "$leaf_ext"
emit pinned_self_signed host.test ok pin pin
emit self_signed_untrusted host.test fail root pin

# Validity periods set exactly with `openssl ca`: a UTCTime end in 2049, a GeneralizedTime end in 2050, an
# expired leaf, and a validation time equal to notAfter (both bounds are inclusive).
mkdir -p ca/new; : > ca/index.txt; echo 1000 > ca/serial
cat > ca.cnf <<CNF
[ca]
default_ca = zel
[zel]
dir = ca
database = ca/index.txt
new_certs_dir = ca/new
serial = ca/serial
certificate = int.pem
private_key = int.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
organizationName = optional
CNF
dated() { # name start end
    key $1 rsa
    printf '%b\n' "$leaf_ext" > $1.ext
    openssl req -new -key $1.key -subj "/O=Zel Test/CN=host.test" -out $1.csr
    openssl ca -batch -config ca.cnf -notext -startdate $2 -enddate $3 -extfile $1.ext -in $1.csr -out $1.pem 2>/dev/null
}
dated utc2049 240101000000Z 491231235959Z
emit utctime_end_2049 host.test ok root utc2049 int
dated gen2050 240101000000Z 20500101000000Z
emit generalized_time_end_2050 host.test ok root gen2050 int
dated expired 200101000000Z 210101000000Z
emit expired_leaf host.test fail root expired int
dated boundary 240101000000Z 300101000000Z
CASE_ATTIME=$(date -u -d 2030-01-01T00:00:00Z +%s) emit time_equal_to_not_after host.test ok root boundary int
CASE_ATTIME=$(date -u -d 2030-01-01T00:00:01Z +%s) emit time_after_not_after host.test fail root boundary int
CASE_ATTIME=$((attime + 20 * 366 * 86400)) emit pinned_expired host.test ok pin pin

cat > "$out/differences.txt" <<'TXT'
# case: why our verdict differs from `openssl verify -x509_strict -purpose sslserver -verify_hostname`
TXT
for d in "$out"/*/; do
    c=$(basename "$d")
    if ! cmp -s "$d/expected.txt" "$d/openssl.txt"; then
        case $c in
            time_equal_to_not_after) why="validity bounds are inclusive; OpenSSL takes a time equal to notAfter as expired" ;;
            pinned_expired) why="a certificate that is itself in a trusted set is accepted as an exact pin, also when expired" ;;
            pinned_self_signed) why="a certificate that is itself in a trusted set is accepted as an exact pin" ;;
            path_length_self_issued) why="OpenSSL takes the self-issued intermediate (same key as its issuer) for a self-signed root (error 19); we do not count it against pathLenConstraint" ;;
            cross_signed) why="OpenSSL keeps the first issuer it finds among the sent certificates (error 20); we try every candidate issuer" ;;
            md5_link|sha1_link|ecdsa_sha1_link) why="MD5 and SHA-1 signatures below the anchor are refused; OpenSSL's default security level accepts them" ;;
            *) why="UNEXPLAINED" ;;
        esac
        echo "$c: expected $(cat $d/expected.txt), openssl $(cat $d/openssl.txt): $why" >> "$out/differences.txt"
    fi
done
cat "$out/differences.txt"

# A self-signed certificate that copies the subject and subject key identifier of a root of the system bundle.
ski=$(openssl x509 -in /etc/ssl/certs/ISRG_Root_X1.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' ')
key forged rsa
printf '%b\n' "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\nsubjectKeyIdentifier=$ski\nsubjectAltName=DNS:host.test" > forged.ext
openssl req -new -key forged.key -subj "/C=US/O=Internet Security Research Group/CN=ISRG Root X1" -out forged.csr
openssl x509 -req -in forged.csr -signkey forged.key -days 3650 -extfile forged.ext -out "$out/../forged_ski.pem" 2>/dev/null
