#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for
# 127.0.0.1 signed by it, for tests that need a trusted TLS peer:
#   make-test-ca.sh DIR  ->  DIR/ca.pem DIR/server.pem DIR/server.key DIR/other-ca.pem
# With a host name as well, DIR/name.pem and DIR/name.key are a certificate
# for that name only (no address), signed by the same authority:
#   make-test-ca.sh DIR NAME
set -euo pipefail
dir=$1
name=${2:-}
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

for ca in ca other-ca; do
    key "$ca.key"
    openssl req -x509 -new -key "$ca.key" -out "$ca.pem" -days 2 -subj "/CN=Kestrova test $ca" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
done

key server.key
openssl req -new -key server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null

if [ -n "$name" ]; then
    key name.key
    openssl req -new -key name.key -out name.csr -subj "/CN=$name" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name" >name.ext
    openssl x509 -req -in name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out name.pem -days 2 \
        -extfile name.ext 2>/dev/null
fi
