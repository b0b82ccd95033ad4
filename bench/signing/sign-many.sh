#!/usr/bin/env bash
# qlsign sign of many files in place on one CPU, as ratios of interleaved rounds: 1,000 x 4 KiB
# against sha256sum of them, 32 x 16 MiB against openssl dgst -md5 of them, each with the files
# in memory (no disk flush: signing's own work) and on the disk (with each file's flush); with
# OLD_QLSIGN, this build against that one in the same rounds. Each round signs fresh unsigned
# copies (copied untimed, page cache warm); each figure is the median of its rounds, printed
# with the median 1-minute load average of the rounds.
#
#   bench/signing/sign-many.sh [QLSIGN] [PRIVATE_KEY]
#
#   CPU         the one CPU to run on (2)
#   RUNS        rounds (5)
#   OLD_QLSIGN  another build's qlsign, measured in the same rounds ("" leaves it out)
#   MEMORY      a folder in memory (/dev/shm); "" leaves the memory figures out
#   DISK        a folder on the disk (the system's temporary folder); "" leaves the disk out
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
qlsign="${1:-$root/build/bin/qlsign}"
private_key="${2:-$root/keys/development-private.pem}"
runs="${RUNS:-5}"
cpu="${CPU:-2}"
old="${OLD_QLSIGN:-}"
source "$root/bench/signing/timing.sh"

places=()
memory="${MEMORY-/dev/shm}"
[[ -n "$memory" && -d "$memory" && -w "$memory" ]] && places+=("$(mktemp -d -p "$memory")")
disk="${DISK-${TMPDIR:-/tmp}}"
[[ -n "$disk" && -d "$disk" && -w "$disk" ]] && places+=("$(mktemp -d -p "$disk")")
trap 'rm -rf "${places[@]}"' EXIT
key="${places[0]}/key.pem"
install -m 0600 "$private_key" "$key"

for place in "${places[@]}"; do
    mkdir "$place/small" "$place/large"
    for i in $(seq -w 1000); do head -c 4096 /dev/urandom >"$place/small/$i"; done
    for i in $(seq -w 32); do head -c $((16 << 20)) /dev/urandom >"$place/large/$i"; done
done

# sign_round PLACE SET QLSIGN: fresh copies of SET signed in place, timed alone.
sign_round() {
    rm -rf "$1/work"
    cp -r "$1/$2" "$1/work"
    sync  # untimed: the copy's writeback would slow the timed flush
    seconds "$cpu" "$3" sign -k "$key" -r "$1/work" 2>/dev/null
}

printf 'median of %d interleaved rounds on CPU %s; %s\n' "$runs" "$cpu" \
    "$(grep -o -w -E 'avx2|avx512f|avx512vl|avx512bw|sha_ni' /proc/cpuinfo | sort -u | tr '\n' ' ')"
printf '| measure | figure | load |\n|---|---|---|\n'
for place in "${places[@]}"; do
    where="disk"
    [[ -n "$memory" && "$place" == "$memory"/* ]] && where="memory"
    for set in small large; do
        new="" reference="" before="" loads=""
        for _ in $(seq "$runs"); do
            loads+=" $(load)"
            new+=" $(sign_round "$place" "$set" "$qlsign")"
            if [[ -n "$old" ]]; then before+=" $(sign_round "$place" "$set" "$old")"; fi
            if [[ "$set" == small ]]; then
                reference+=" $(seconds "$cpu" sha256sum "$place/$set"/*)"
            else
                reference+=" $(seconds "$cpu" openssl dgst -md5 "$place/$set"/*)"
            fi
        done
        new="$(median "$new")" reference="$(median "$reference")" loads="$(median "$loads")"
        if [[ "$set" == small ]]; then
            what="1,000 x 4 KiB, sign in place ($where) on 1 CPU / sha256sum of them"
        else
            what="32 x 16 MiB, sign in place ($where) on 1 CPU / openssl dgst -md5 of them"
        fi
        printf '| %s | %.3f s / %.3f s = **%s** | %s |\n' "$what" "$new" "$reference" \
            "$(ratio "$new" "$reference")" "$loads"
        if [[ -n "$old" ]]; then
            before="$(median "$before")"
            printf '| the same, this build / %s | %.3f s / %.3f s = **%s** | %s |\n' "$old" "$new" \
                "$before" "$(ratio "$new" "$before")" "$loads"
        fi
    done
done
