#!/usr/bin/env bash
# qlsign.exe (the i686 Windows build) under Wine against the Linux qlsign, verifying one signed
# 256 MiB file on one CPU. Wine's own start is taken out: each round also times
# `qlsign.exe --version`, and the figure is (verify under Wine - --version under Wine) / Linux
# verify. The three commands run interleaved in each round, in one Wine session; medians of the
# rounds, printed with the median 1-minute load average. Page cache warm.
#
#   bench/signing/wine-vs-linux.sh [QLSIGN] [QLSIGN_EXE] [PRIVATE_KEY]
#
#   CPU   the CPU to run on (0)
#   RUNS  rounds (9)
#
# Defaults: build/bin/qlsign, build-windows/bin/qlsign.exe (scripts/build-windows) and
# keys/development-private.pem; verification uses --public-key with its public half.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
qlsign="${1:-$root/build/bin/qlsign}"
qlsign_exe="${2:-$root/build-windows/bin/qlsign.exe}"
private_key="${3:-$root/keys/development-private.pem}"
runs="${RUNS:-9}"
cpu="${CPU:-0}"
for program in "$qlsign" "$qlsign_exe"; do
    [[ -f "$program" ]] || { echo "wine-vs-linux: $program: no such file" >&2; exit 2; }
done
source "$root/bench/signing/timing.sh"

# Inside one Wine session: a persistent wineserver, so that each start costs what a Windows
# program's start costs under Wine and no more.
if [[ -z "${QLSIGN_WINE_SESSION:-}" ]]; then
    exec "$root/scripts/with-wine" "$0" "$qlsign" "$qlsign_exe" "$private_key"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl pkey -in "$private_key" -pubout -out "$work/public.pem"
head -c $((256 << 20)) /dev/urandom >"$work/input"
"$qlsign" sign -k "$private_key" -o "$work/signed" "$work/input" 2>/dev/null
cat "$work/signed" >/dev/null  # warm the page cache
linux=("$qlsign" verify -q --public-key "$work/public.pem" "$work/signed")
windows=(wine "$qlsign_exe" verify -q --public-key "$work/public.pem" "$work/signed")
"${windows[@]}" >/dev/null || { echo "wine-vs-linux: qlsign.exe did not verify the file" >&2; exit 1; }

exe_verify="" exe_start="" linux_verify="" loads=""
for _ in $(seq "$runs"); do
    loads+=" $(load)"
    exe_verify+=" $(seconds "$cpu" "${windows[@]}")"
    exe_start+=" $(seconds "$cpu" wine "$qlsign_exe" --version)"
    linux_verify+=" $(seconds "$cpu" "${linux[@]}")"
done
exe_verify="$(median "$exe_verify")"
exe_start="$(median "$exe_start")"
linux_verify="$(median "$linux_verify")"
printf 'median of %d interleaved rounds on CPU %s; load %s\n' "$runs" "$cpu" "$(median "$loads")"
printf '| qlsign.exe verify under Wine, 256 MiB | %.3f s |\n' "$exe_verify"
printf '| qlsign.exe --version under Wine (its start) | %.3f s |\n' "$exe_start"
printf '| Linux qlsign verify, 256 MiB | %.3f s |\n' "$linux_verify"
printf '| (Wine verify - Wine start) / Linux verify | **%s** | <= 1.10 |\n' \
    "$(awk -v v="$exe_verify" -v s="$exe_start" -v l="$linux_verify" 'BEGIN {printf "%.2f", (v - s) / l}')"
