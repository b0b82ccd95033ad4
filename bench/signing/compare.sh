#!/usr/bin/env bash
# Compares `qlsign verify` with `openssl dgst -md5` plus `openssl dgst -sha256` on the same
# signed 256 MiB file (page cache warm, median of several runs), and measures qlsign's peak
# memory verifying a signed 1 GiB file.
#
#   bench/signing/compare.sh [QLSIGN] [PRIVATE_KEY]
#
# Defaults: build/bin/qlsign and keys/development-private.pem. The verification uses
# --public-key with the matching public half, so any build's qlsign can be measured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
qlsign="${1:-$root/build/bin/qlsign}"
private_key="${2:-$root/keys/development-private.pem}"
runs="${RUNS:-7}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl pkey -in "$private_key" -pubout -out "$work/public.pem"

make_signed() {  # SIZE_MIB FILE
    head -c "$(($1 * 1024 * 1024))" /dev/urandom >"$2"
    "$qlsign" sign --key "$private_key" "$2"
}

# Median wall time in seconds of running "$@" $runs times.
median_time() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

openssl_both() {
    openssl dgst -md5 "$1" && openssl dgst -sha256 "$1"
}

file="$work/signed-256MiB.bin"
make_signed 256 "$file"
cat "$file" >/dev/null  # warm the page cache for both sides
"$qlsign" verify --public-key "$work/public.pem" "$file"

qlsign_time=$(median_time "$qlsign" verify --public-key "$work/public.pem" "$file")
openssl_time=$(median_time openssl_both "$file")
md5_time=$(median_time openssl dgst -md5 "$file")
sha_time=$(median_time openssl dgst -sha256 "$file")
ratio=$(awk -v a="$qlsign_time" -v b="$openssl_time" 'BEGIN {print a / b}')

big="$work/signed-1GiB.bin"
rm -f "$file"
make_signed 1024 "$big"
peak_kib=$(/usr/bin/time -f '%M' "$qlsign" verify --public-key "$work/public.pem" "$big" 2>&1 >/dev/null | tail -1)

printf 'signed 256 MiB file, median of %d runs, page cache warm\n' "$runs"
printf '  qlsign verify                          %.3f s\n' "$qlsign_time"
printf '  openssl dgst -md5 + openssl dgst -sha256  %.3f s  (md5 %.3f s, sha256 %.3f s)\n' \
    "$openssl_time" "$md5_time" "$sha_time"
printf '  ratio qlsign / openssl                 %.2f\n' "$ratio"
printf 'signed 1 GiB file\n'
printf '  qlsign verify peak resident memory     %.1f MiB\n' "$(awk -v k="$peak_kib" 'BEGIN {print k / 1024}')"
