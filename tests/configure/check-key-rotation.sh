#!/usr/bin/env bash
# Builds the product with two built-in keys, as while a key is rotated, and checks that its
# qlsign lists both and that its plug-in loads companions signed with either key and refuses
# companions signed with a third.
#
#   check-key-rotation.sh SOURCE_DIR linux|windows [cmake options...]
#
# windows: the cross build (the options name the toolchain, libcrypto and Boost), its programs
# run under Wine; needs the session of scripts/with-wine.
set -euo pipefail
umask 022
source_dir="$1"
platform="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-key-rotation: $*" >&2
    exit 1
}

for key in new old stranger; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$key.pem" 2>/dev/null
    openssl pkey -in "$work/$key.pem" -pubout -out "$work/$key-public.pem"
done
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
# A product build signs its Windows files with a code-signing certificate of its own.
authenticode=()
if [[ "$platform" == windows ]]; then
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=key rotation test" \
        -addext "extendedKeyUsage=codeSigning" -keyout "$work/code-signing-key.pem" \
        -out "$work/code-signing.pem" 2>/dev/null
    authenticode=(-DQLSIGN_AUTHENTICODE_CERTIFICATE="$work/code-signing.pem"
                  -DQLSIGN_AUTHENTICODE_KEY="$work/code-signing-key.pem")
fi

build="$work/build"
# The old key signs what the build signs; both are built in. What is checked here is which keys
# the build puts into its verifiers, not the code the compiler makes of them: the build has no
# build type (neither optimisation nor debug information, which cost most of its time) and
# makes only the programs, the libraries and the demo product that the checks below run.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DQLSIGN_BUILD_TESTS=OFF \
      -DQLSIGN_BUILD_BENCHMARKS=OFF -DQLSIGN_WARNINGS_AS_ERRORS=ON \
      "-DQLSIGN_PUBLIC_KEY=$work/new-public.pem;$work/old-public.pem" \
      -DQLSIGN_PRIVATE_KEY="$work/old.pem" "${authenticode[@]}" "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configure failed"; }
targets=(qlsign mbhost ScannerPlugin QuellonProductUtilities QuellonSystemUtilities demo_product)
# Windows programs find the C++ runtime DLLs beside them.
[[ "$platform" != windows ]] || targets+=(windows_runtime_dlls)
cmake --build "$build" --target "${targets[@]}" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log" >&2; fail "build failed"; }

product="$build/demo-product"
if [[ "$platform" == windows ]]; then
    # Text-mode output ends its lines with CR LF.
    qlsign() { "$source_dir/scripts/wine-run" "$build/bin" "$build/bin/qlsign.exe" "$@" | tr -d '\r'; }
    mbhost() { "$source_dir/scripts/wine-run" "$build/bin" "$build/bin/mbhost.exe" "$@"; }
    companions=("$build"/bin/Quellon*Utilities.dll)
else
    qlsign() { "$build/bin/qlsign" "$@"; }
    mbhost() { "$build/bin/mbhost" "$@"; }
    companions=("$build"/lib/libQuellon*Utilities.so)
fi
[[ ${#companions[@]} -eq 2 ]] || fail "expected two companion libraries, found: ${companions[*]}"

expected="$(printf 'qlsign %s\nbuilt-in public key: SHA-256 %s\nbuilt-in public key: SHA-256 %s' \
    "$(qlsign --version | head -1 | cut -d' ' -f2)" \
    "$(fingerprint "$work/new-public.pem")" "$(fingerprint "$work/old-public.pem")")"
[[ "$(qlsign --version)" == "$expected" ]] ||
    fail "--version does not list both keys in order:"$'\n'"$(qlsign --version)"
echo "qlsign --version lists both built-in keys"

# load KEY_NAME EXPECTED_STATUS: the profile list and a scan through the plug-in.
load() {
    local name="$1" expected="$2" status=0
    mbhost --product-dir "$product" scanner.getprofilelist >"$work/out" 2>"$work/err" || status=$?
    [[ $status -eq $expected ]] ||
        { cat "$work/err" >&2; fail "companions signed with the $name key: mbhost exit $status, not $expected"; }
    if [[ $expected -eq 0 ]]; then
        grep -q '"Quick scan"' "$work/out" || fail "$name: no profile list"
        mbhost --product-dir "$product" scanner.startscan "payload.profile=Quick scan" >/dev/null ||
            fail "$name: the scan was refused"
    else
        grep -q "QLSign check failed" "$work/err" || { cat "$work/err" >&2; fail "$name: not refused by the QLSign check"; }
    fi
    echo "companions signed with the $name key: mbhost exit $status as it should"
}

load old 0
qlsign sign --replace -k "$work/new.pem" "${companions[@]}" 2>"$work/sign.err"
# (On Windows it also says that the Authenticode signature after the old block went with it.)
! grep -q "warning:" "$work/sign.err" || { cat "$work/sign.err" >&2; fail "signing with a built-in key warned"; }
[[ "$(qlsign verify --json "${companions[0]}")" == *"\"key\":\"$(fingerprint "$work/new-public.pem")\""* ]] ||
    fail "verify --json does not name the new key"
load new 0
qlsign sign --replace -k "$work/stranger.pem" "${companions[@]}" 2>"$work/sign.err"
grep -q "is not a key built into this build's verifier" "$work/sign.err" ||
    fail "signing with a key that is not built in gave no warning"
load stranger 2
