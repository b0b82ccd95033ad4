#!/usr/bin/env bash
# Configures the source tree in temporary build directories with different keys, and checks
# which configurations are refused and what the others say about the key they build in.
#
#   check-keys.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
development="$source_dir/keys/development-public.pem"

fail() {
    echo "check-keys: $*" >&2
    exit 1
}

# configure NAME EXPECTED_STATUS TEXT [cmake options...]: the configure output must hold TEXT.
configure() {
    local name="$1" expected="$2" text="$3"
    shift 3
    local status=0
    cmake -S "$source_dir" -B "$work/$name" -G Ninja -DQLSIGN_BUILD_TESTS=OFF \
          -DQLSIGN_BUILD_BENCHMARKS=OFF "$@" >"$work/$name.log" 2>&1 || status=$?
    local output
    output="$(tr -s ' \n' '  ' <"$work/$name.log")"
    if [[ "$expected" == fails && $status -eq 0 ]] || [[ "$expected" == passes && $status -ne 0 ]]; then
        cat "$work/$name.log" >&2
        fail "$name: configure should have $expected"
    fi
    [[ "$output" == *"$text"* ]] || { cat "$work/$name.log" >&2; fail "$name: no \"$text\""; }
    echo "$name: $expected as it should"
}

# The same key in another file, with other line breaks: the key is compared, not the file.
openssl pkey -pubin -in "$development" -outform DER | openssl base64 -A |
    { echo "-----BEGIN PUBLIC KEY-----"; fold -w 40; echo; echo "-----END PUBLIC KEY-----"; } \
    >"$work/development-copy.pem"
openssl pkey -pubin -in "$work/development-copy.pem" -noout  # still a valid PEM key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/product.pem" 2>/dev/null
openssl pkey -in "$work/product.pem" -pubout -out "$work/product-public.pem"

configure plain fails "pass -DQLSIGN_DEVELOPMENT_KEY=ON"
configure development-copy fails "whose private half is public" \
    -DQLSIGN_PUBLIC_KEY="$work/development-copy.pem"
configure development passes "trusts the public development test key" \
    -DQLSIGN_DEVELOPMENT_KEY=ON
configure public-only passes "tests, benchmarks and fuzzers are not built" \
    -DQLSIGN_PUBLIC_KEY="$work/product-public.pem"
configure missing-key fails "QLSIGN_PUBLIC_KEY: no such file" \
    -DQLSIGN_PUBLIC_KEY="$work/absent.pem"
if grep -q "development test key" "$work/public-only.log"; then
    fail "public-only: a product key is reported as the development key"
fi
