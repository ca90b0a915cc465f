#!/usr/bin/env bash
# Signed copies of an executable for the self-update tests, from a throw-away test CA:
#   ca.der            the test root, which the tests import into the prefix's Root store
#   signed_a.exe      signed by "Tumik Update Signer" (the running executable's signer)
#   signed_a2.exe     signed by another certificate with the same subject, from the same CA (differs in bytes)
#   signed_b.exe      signed by a certificate of another subject, from the same CA
#   signed_rogue.exe  signed by a certificate with the same subject from a CA nobody trusts
#   tampered.exe      signed_a2.exe with one byte of its code changed after signing
#   unsigned.exe      the executable itself
# Usage: make_signed_fixtures.sh <input.exe> <output folder> [pair]
# With "pair", only ca.der, signed_a.exe and signed_a2.exe are made.
set -euo pipefail
in=$1
out=$2
mode=${3:-all}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > leaf.ext <<'X'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
X
ca() {  # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
leaf() {  # name subject ca
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 3650 -extfile leaf.ext -out "$1.pem" 2>/dev/null
}
sign() {  # leaf input output
  osslsigncode sign -certs "$1.pem" -key "$1.key" -h sha256 -in "$2" -out "$3" >/dev/null
}

signer="/O=Tumik Test/CN=Tumik Update Signer"
ca ca "/O=Tumik Test/CN=Tumik Test Root CA"
ca rogue "/O=Rogue Test/CN=Rogue Test Root CA"
leaf a "$signer" ca
leaf a2 "$signer" ca
leaf b "/O=Other Test/CN=Other Signer" ca
leaf u "$signer" rogue

cp "$in" unsigned.exe
sign a unsigned.exe signed_a.exe
sign a2 unsigned.exe signed_a2.exe
openssl x509 -in ca.pem -outform der -out ca.der
if [ "$mode" = pair ]; then
  cp ca.der signed_a.exe signed_a2.exe "$out/"
  exit 0
fi
sign b unsigned.exe signed_b.exe
sign u unsigned.exe signed_rogue.exe
# One byte inside the code, well before the signature at the end of the file.
cp signed_a2.exe tampered.exe
printf '\x5a' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc status=none

cp ca.der unsigned.exe signed_a.exe signed_a2.exe signed_b.exe signed_rogue.exe tampered.exe "$out/"
