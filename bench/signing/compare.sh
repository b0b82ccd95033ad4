#!/usr/bin/env bash
# Measures `qlsign verify` and `qlsign sign` side by side with `openssl dgst` on the same
# 256 MiB file, page cache warm. The runs are interleaved (one of each command per round), so
# that a busy neighbour slows all of them alike, and each figure is the median of its rounds.
# MD5 alone is the bound for verification: both digests run at once, and MD5 is the slower.
# Then the peak memory of verify and sign on a 1 GiB file.
#
#   bench/signing/compare.sh [QLSIGN] [PRIVATE_KEY]
#
#   RUNS    rounds (11)
#   CORES   the CPUs every command is bound to with taskset ("0,1"; "" for no binding)
#
# Defaults: build/bin/qlsign and keys/development-private.pem. The verification uses
# --public-key with the matching public half, so any build's qlsign can be measured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
qlsign="${1:-$root/build/bin/qlsign}"
private_key="${2:-$root/keys/development-private.pem}"
runs="${RUNS:-11}"
cores="${CORES-0,1}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl pkey -in "$private_key" -pubout -out "$work/public.pem"

source "$root/bench/signing/timing.sh"

openssl_both=(sh -c 'openssl dgst -md5 "$1" && openssl dgst -sha256 "$1"' openssl_both)

input="$work/input-256MiB.bin"
signed="$work/signed-256MiB.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$input"
"$qlsign" sign --key "$private_key" --output "$signed" "$input"
cat "$input" "$signed" >/dev/null  # warm the page cache for every command
"$qlsign" verify --public-key "$work/public.pem" "$signed" >/dev/null

verify="" md5="" sha="" both="" sign=""
for _ in $(seq "$runs"); do
    verify+=" $(seconds "$cores" "$qlsign" verify --public-key "$work/public.pem" "$signed")"
    md5+=" $(seconds "$cores" openssl dgst -md5 "$signed")"
    sha+=" $(seconds "$cores" openssl dgst -sha256 "$signed")"
    both+=" $(seconds "$cores" "${openssl_both[@]}" "$signed")"
    sign+=" $(seconds "$cores" "$qlsign" sign --key "$private_key" --output "$work/out.bin" "$input")"
    rm "$work/out.bin"  # not timed: dropping the last round's output waits for its writeback
done
verify=$(median "$verify") md5=$(median "$md5") sha=$(median "$sha")
both=$(median "$both") sign=$(median "$sign")

big="$work/input-1GiB.bin"
rm -f "$input" "$signed" "$work/out.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"
sign_kib=$(/usr/bin/time -f '%M' "$qlsign" sign --key "$private_key" "$big" 2>&1 >/dev/null | tail -1)
verify_kib=$(/usr/bin/time -f '%M' "$qlsign" verify --public-key "$work/public.pem" "$big" 2>&1 >/dev/null | tail -1)

printf '256 MiB file, page cache warm, median of %d interleaved rounds, cores "%s"\n' \
    "$runs" "${cores:-any}"
printf '  qlsign verify                              %.3f s\n' "$verify"
printf '  qlsign sign (to another file)              %.3f s\n' "$sign"
printf '  openssl dgst -md5                          %.3f s\n' "$md5"
printf '  openssl dgst -sha256                       %.3f s\n' "$sha"
printf '  openssl dgst -md5 + openssl dgst -sha256   %.3f s\n' "$both"
printf '  verify / md5 alone (the bound)             %s\n' "$(ratio "$verify" "$md5")"
printf '  verify / (md5 + sha256)                    %s\n' "$(ratio "$verify" "$both")"
printf '  sign / verify                              %s\n' "$(ratio "$sign" "$verify")"
printf '1 GiB file, peak resident memory\n'
printf '  qlsign sign                                %.1f MiB\n' "$(awk -v k="$sign_kib" 'BEGIN {print k / 1024}')"
printf '  qlsign verify                              %.1f MiB\n' "$(awk -v k="$verify_kib" 'BEGIN {print k / 1024}')"
