#!/usr/bin/env bash
# How a release configures its own Authenticode certificate: a product build refuses to sign
# with none and with the development certificate; a PKCS#12 file with its password in a file and
# a key held in a PKCS#11 token (SoftHSM) each give a signing step whose signature verifies
# against the release's certificate, and the password stays out of the build tree; a time-stamp
# URL replaces the fixed signing time.
#
#   check-release-signing.sh SOURCE_DIR TOOLCHAIN OPENSSL_DIR BOOST_DIR OSSLSIGNCODE UNSIGNED_PE
set -euo pipefail
source_dir="$1" toolchain="$2" openssl_dir="$3" boost_dir="$4" osslsigncode="$5" unsigned="$6"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/product.pem" 2>/dev/null
openssl pkey -in "$work/product.pem" -pubout -out "$work/product-public.pem"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=release signing test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/release-key.pem" \
    -out "$work/release.pem" 2>/dev/null
password="pkcs12-password-$RANDOM$RANDOM"
echo "$password" >"$work/password"
openssl pkcs12 -export -in "$work/release.pem" -inkey "$work/release-key.pem" \
    -out "$work/release.p12" -passout "file:$work/password"

# configure NAME passes|fails TEXT [cmake options...]: a product build of the Windows form.
configure() {
    local name="$1" expected="$2" text="$3" status=0
    shift 3
    cmake -S "$source_dir" -B "$work/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DQLSIGN_WINDOWS_OPENSSL="$openssl_dir" -DQLSIGN_WINDOWS_BOOST="$boost_dir" \
          -DQLSIGN_PUBLIC_KEY="$work/product-public.pem" -DQLSIGN_BUILD_TESTS=OFF "$@" \
          >"$work/$name.log" 2>&1 || status=$?
    if [[ "$expected" == fails && $status -eq 0 ]] || [[ "$expected" == passes && $status -ne 0 ]]; then
        cat "$work/$name.log"
        fail "$name: configure should have $expected"
    fi
    [[ "$(tr -s ' \n' '  ' <"$work/$name.log")" == *"$text"* ]] ||
        { cat "$work/$name.log"; fail "$name: no \"$text\""; }
    echo "$name: configure $expected as it should"
}
# signs NAME CERTIFICATE: the build's signing step signs a copy of an unsigned program, and the
# signature verifies against CERTIFICATE.
signs() {
    cp "$unsigned" "$work/$1.exe"
    "$work/$1/authenticode/sign" "$work/$1.exe" || fail "$1: the signing step failed"
    "$osslsigncode" verify -CAfile "$2" -in "$work/$1.exe" >"$work/$1.verify" 2>&1 ||
        { cat "$work/$1.verify"; fail "$1: the signature does not verify"; }
    echo "$1: signs, and the signature verifies against the release certificate"
}

configure no-certificate fails "signs its Windows files with the product's own code-signing certificate"
configure development-certificate fails "is the development TEST certificate" \
    -DQLSIGN_AUTHENTICODE_CERTIFICATE="$source_dir/keys/development-authenticode.pem" \
    -DQLSIGN_AUTHENTICODE_KEY="$source_dir/keys/development-authenticode-key.pem"
configure certificate-without-key fails "go together" \
    -DQLSIGN_AUTHENTICODE_CERTIFICATE="$work/release.pem"

configure pkcs12 passes "" -DQLSIGN_AUTHENTICODE_PKCS12="$work/release.p12" \
    -DQLSIGN_AUTHENTICODE_PASSWORD_FILE="$work/password"
signs pkcs12 "$work/release.pem"
if grep -rqF "$password" "$work/pkcs12"; then
    fail "pkcs12: the password stands in the build tree: $(grep -rlF "$password" "$work/pkcs12")"
fi

# A key that never leaves its token.
module=/usr/lib/softhsm/libsofthsm2.so
[[ -f "$module" ]] && command -v softhsm2-util >/dev/null ||
    fail "SoftHSM is missing: scripts/install-deps installs softhsm2"
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/tokens" >"$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
softhsm2-util --init-token --free --label release --pin 4711 --so-pin 123456 >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/release-key.pem" -out "$work/release-key.p8"
softhsm2-util --import "$work/release-key.p8" --token release --label code-signing --id 01 \
    --pin 4711 >/dev/null
echo 4711 >"$work/pin"
uri="pkcs11:token=release;object=code-signing;type=private"
configure pkcs11-without-module fails "needs QLSIGN_AUTHENTICODE_PKCS11_MODULE" \
    -DQLSIGN_AUTHENTICODE_CERTIFICATE="$work/release.pem" -DQLSIGN_AUTHENTICODE_KEY="$uri"
configure pkcs11 passes "" -DQLSIGN_AUTHENTICODE_CERTIFICATE="$work/release.pem" \
    -DQLSIGN_AUTHENTICODE_KEY="$uri" -DQLSIGN_AUTHENTICODE_PKCS11_MODULE="$module" \
    -DQLSIGN_AUTHENTICODE_PASSWORD_FILE="$work/pin"
signs pkcs11 "$work/release.pem"

# With a time-stamp service the signing time is the service's, not the fixed one (signing then
# needs the network, so only the step is checked).
configure timestamp passes "" -DQLSIGN_AUTHENTICODE_PKCS12="$work/release.p12" \
    -DQLSIGN_AUTHENTICODE_PASSWORD_FILE="$work/password" \
    -DQLSIGN_AUTHENTICODE_TIMESTAMP_URL=http://timestamp.invalid/rfc3161
step="$(cat "$work/timestamp/authenticode/sign")"
[[ "$step" == *"'-ts' 'http://timestamp.invalid/rfc3161'"* && "$step" != *"'-time'"* ]] ||
    fail "timestamp: the signing step does not ask the service for the time: $step"
[[ "$(cat "$work/pkcs12/authenticode/sign")" == *"'-time'"* ]] ||
    fail "pkcs12: without a time-stamp service the signing time is not fixed"
configure timestamp-not-a-url fails "is not an http(s) URL" \
    -DQLSIGN_AUTHENTICODE_PKCS12="$work/release.p12" -DQLSIGN_AUTHENTICODE_PASSWORD_FILE="$work/password" \
    -DQLSIGN_AUTHENTICODE_TIMESTAMP_URL="ftp://x"
