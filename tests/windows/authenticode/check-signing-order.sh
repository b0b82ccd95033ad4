#!/usr/bin/env bash
# Signing a PE file in the other order, and replacing its Authenticode signature.
#
# QLSign's block must come before the certificate table, which it leaves out of what it signs;
# Authenticode hashes everything but the table. So a QLSign signature added to a file that
# already carries Authenticode would have to go before that table, inside what Authenticode
# hashed, and break it: qlsign refuses such a file and leaves it as it was. Removing the
# Authenticode signature, signing with qlsign and then with Authenticode gives both. Replacing
# the Authenticode signature of a file that carries both (another certificate, another table
# size) leaves the QLSign signature valid.
#
#   check-signing-order.sh WINE_RUN DLL_DIR QLSIGN_EXE QLSIGN_KEY OSSLSIGNCODE OPENSSL
#                          CERTIFICATE KEY UNSIGNED_PE
set -euo pipefail
wine_run="$1" dlls="$2" qlsign="$3" qlsign_key="$4" osslsigncode="$5" openssl="$6"
certificate="$7" key="$8" unsigned="$9"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
qlsign() { "$wine_run" "$dlls" "$qlsign" "$@"; }
authenticode_sign() {  # IN OUT [CERTIFICATE KEY HASH]
    "$osslsigncode" sign -certs "${3:-$certificate}" -key "${4:-$key}" -h "${5:-sha256}" \
        -in "$1" -out "$2" >/dev/null
}
authenticode_verifies() {  # FILE [CERTIFICATE]
    "$osslsigncode" verify -CAfile "${2:-$certificate}" -in "$1" >/dev/null 2>&1
}

# Authenticode first: qlsign refuses, and the file keeps its one valid signature.
cp "$unsigned" "$work/plain.exe"
authenticode_sign "$work/plain.exe" "$work/authenticode-first.exe"
authenticode_verifies "$work/authenticode-first.exe" || fail "Authenticode alone does not verify"
cp "$work/authenticode-first.exe" "$work/before.exe"
status=0
qlsign sign --key "$qlsign_key" "$work/authenticode-first.exe" 2>"$work/refusal.txt" || status=$?
[[ $status -eq 1 ]] || fail "qlsign signed a file with a certificate table (exit $status)"
grep -q "certificate table" "$work/refusal.txt" ||
    fail "qlsign's refusal does not name the certificate table: $(cat "$work/refusal.txt")"
cmp -s "$work/before.exe" "$work/authenticode-first.exe" || fail "the refused file was changed"
authenticode_verifies "$work/authenticode-first.exe" || fail "the refusal broke Authenticode"

# The way round: remove Authenticode, sign with qlsign, then with Authenticode again.
"$osslsigncode" remove-signature -in "$work/authenticode-first.exe" -out "$work/removed.exe" \
    >/dev/null
qlsign sign --key "$qlsign_key" "$work/removed.exe" || fail "qlsign cannot sign the stripped file"
authenticode_sign "$work/removed.exe" "$work/both.exe"
authenticode_verifies "$work/both.exe" || fail "Authenticode after QLSign does not verify"
qlsign verify "$work/both.exe" >/dev/null || fail "QLSign does not verify after Authenticode"

# Another Authenticode signature in place of the first: another certificate, another digest,
# a table of another size. QLSign still verifies; the old certificate no longer fits.
"$openssl" req -x509 -newkey rsa:3072 -nodes -sha256 -days 30 -subj "/CN=Another signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/other-key.pem" \
    -out "$work/other.pem" 2>/dev/null
"$osslsigncode" remove-signature -in "$work/both.exe" -out "$work/stripped.exe" >/dev/null
authenticode_sign "$work/stripped.exe" "$work/resigned.exe" "$work/other.pem" \
    "$work/other-key.pem" sha512
[[ $(stat -c %s "$work/resigned.exe") -ne $(stat -c %s "$work/both.exe") ]] ||
    fail "the replacement table has the same size; the case proves less than it should"
authenticode_verifies "$work/resigned.exe" "$work/other.pem" ||
    fail "the replacement Authenticode signature does not verify"
qlsign verify "$work/resigned.exe" >/dev/null ||
    fail "QLSign does not verify once the Authenticode signature was replaced"
# And a byte of the content changed under both: both refuse.
cp "$work/resigned.exe" "$work/altered.exe"
printf '\x01' | dd of="$work/altered.exe" bs=1 seek=1000 conv=notrunc status=none
! authenticode_verifies "$work/altered.exe" "$work/other.pem" ||
    fail "Authenticode verified an altered file"
! qlsign verify "$work/altered.exe" >/dev/null || fail "QLSign verified an altered file"
echo "both orders behave"
