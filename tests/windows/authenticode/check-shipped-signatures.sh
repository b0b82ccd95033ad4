#!/usr/bin/env bash
# Every PE file that the Windows .zip ships (programs, plug-in, companions, runtime DLLs, the
# demo scanner) and the installer carry an Authenticode signature that osslsigncode accepts
# against the build's certificate; and a file with one byte changed is refused, so that the
# check can fail.
#
#   check-shipped-signatures.sh OSSLSIGNCODE CERTIFICATE ZIP INSTALLER
set -euo pipefail
osslsigncode="$1" certificate="$2" zip="$3" installer="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
verifies() {
    "$osslsigncode" verify -CAfile "$certificate" -in "$1" >"$work/verify.log" 2>&1
}

(cd "$work" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
# PE files by their content, not their names (the scanner has no extension).
pe_files=()
while IFS= read -r -d '' file; do
    [[ "$(head -c 2 "$file")" == MZ ]] && pe_files+=("$file")
done < <(find "$work" -type f -not -name verify.log -print0 | sort -z)
names="$(for file in "${pe_files[@]}"; do basename "$file"; done | LC_ALL=C sort | tr '\n' ' ')"
expected="QuellonProductUtilities.dll QuellonSystemUtilities.dll ScannerPlugin.dll avscan libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll mbhost.exe qlsign.exe "
[[ "$names" == "$expected" ]] || fail "the .zip ships these PE files: $names; expected: $expected"

for file in "${pe_files[@]}" "$installer"; do
    verifies "$file" || { cat "$work/verify.log"; fail "$(basename "$file"): no valid Authenticode signature"; }
done
echo "${#pe_files[@]} PE files in $(basename "$zip") and the installer carry valid Authenticode signatures"

# One byte changed in the middle of a signed DLL: the signature no longer verifies.
altered="$work/altered.dll"
cp "$work"/*/ScannerPlugin.dll "$altered"
size=$(stat -c %s "$altered")
printf '\x5a' | dd of="$altered" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$altered" "$work"/*/ScannerPlugin.dll && fail "the byte changed nothing"
! verifies "$altered" || fail "a DLL with one byte changed still verifies"
echo "a DLL with one byte changed is refused"
