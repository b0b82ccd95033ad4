#!/usr/bin/env bash
# qlsign at release scale, as ratios measured in one run: many small files against sha256sum,
# many large files on one CPU against openssl's MD5 of them and on four CPUs against one, one
# large file against MD5 alone on two CPUs idle and with the second busy, signing against
# verifying, the multi-buffer MD5 alone against OpenSSL's (signing_bench, when BENCH names
# it), and the peak memory of a parallel verify. Page cache warm; the runs of each pair are
# interleaved (one of each per round) so that a busy neighbour slows both alike, and each
# figure is the median of its rounds, printed with the median 1-minute load average of its
# rounds. Figures on more than one CPU need those CPUs idle: on a shared machine read them as
# an upper bound.
#
#   bench/signing/release-scale.sh [QLSIGN] [PRIVATE_KEY]
#
#   CPUS    four CPUs to run on ("0,1,2,3"): the first is "1 CPU", the first two "2 CPUs"
#   RUNS    rounds (9)
#   MEMORY  a folder in memory (/dev/shm) for a second signing round whose final flush costs
#           nothing, which separates signing's own work from the disk's; "" leaves it out
#   BENCH   the signing_bench binary (build/bin/signing_bench when it exists; "" leaves it out)
#
# Defaults: build/bin/qlsign and keys/development-private.pem; verification uses
# --public-key with its public half, so any build's qlsign can be measured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
qlsign="${1:-$root/build/bin/qlsign}"
private_key="${2:-$root/keys/development-private.pem}"
runs="${RUNS:-9}"
IFS=, read -ra cpu <<<"${CPUS:-0,1,2,3}"
((${#cpu[@]} == 4)) || { echo "CPUS must name four CPUs" >&2; exit 2; }
one="${cpu[0]}" two="${cpu[0]},${cpu[1]}" four="${CPUS:-0,1,2,3}"
source "$root/bench/signing/timing.sh"

work="$(mktemp -d)"
memory="${MEMORY-/dev/shm}"
if [[ -n "$memory" && -d "$memory" && -w "$memory" ]]; then memory="$(mktemp -d -p "$memory")"; else memory=""; fi
busy=""
trap '[[ -n "$busy" ]] && kill "$busy" 2>/dev/null; rm -rf "$work" ${memory:+"$memory"}' EXIT
openssl pkey -in "$private_key" -pubout -out "$work/public.pem"
verify=("$qlsign" verify -q --public-key "$work/public.pem")

# 1,000 signed files of 4 KiB.
mkdir "$work/small"
for i in $(seq -w 1000); do head -c 4096 /dev/urandom >"$work/small/$i"; done
"$qlsign" sign -k "$private_key" -r "$work/small" 2>/dev/null
small=("$work"/small/*)
# 32 signed files of 16 MiB.
mkdir "$work/large"
for i in $(seq -w 32); do head -c $((16 << 20)) /dev/urandom >"$work/large/$i"; done
"$qlsign" sign -k "$private_key" -r "$work/large" 2>/dev/null
large=("$work"/large/*)
# One file of 256 MiB, unsigned and signed.
head -c $((256 << 20)) /dev/urandom >"$work/input"
"$qlsign" sign -k "$private_key" -o "$work/signed" "$work/input" 2>/dev/null
cat "${small[@]}" "${large[@]}" "$work/input" "$work/signed" >/dev/null  # warm the page cache

small_verify="" small_sha=""
large_four="" large_one="" large_md5=""
idle_verify="" idle_md5="" idle_sign="" memory_sign=""
idle_load=""
for _ in $(seq "$runs"); do
    idle_load+=" $(load)"
    small_verify+=" $(seconds "$one" "${verify[@]}" "${small[@]}")"
    small_sha+=" $(seconds "$one" sha256sum "${small[@]}")"
    large_four+=" $(seconds "$four" "${verify[@]}" "${large[@]}")"
    large_one+=" $(seconds "$one" "${verify[@]}" "${large[@]}")"
    large_md5+=" $(seconds "$one" openssl dgst -md5 "${large[@]}")"
    idle_verify+=" $(seconds "$two" "${verify[@]}" "$work/signed")"
    idle_md5+=" $(seconds "$two" openssl dgst -md5 "$work/signed")"
    sync  # untimed: an earlier round's writeback would slow this round's flush
    idle_sign+=" $(seconds "$two" "$qlsign" sign -k "$private_key" -o "$work/out" "$work/input" 2>/dev/null)"
    rm "$work/out"
    if [[ -n "$memory" ]]; then
        memory_sign+=" $(seconds "$two" "$qlsign" sign -k "$private_key" -o "$memory/out" "$work/input" 2>/dev/null)"
        rm "$memory/out"
    fi
done

# The second of the two CPUs busy with a loop at the lowest priority.
taskset -c "${cpu[1]}" nice -n 19 sh -c 'while :; do :; done' &
busy=$!
busy_verify="" busy_md5="" busy_load=""
for _ in $(seq "$runs"); do
    busy_load+=" $(load)"
    busy_verify+=" $(seconds "$two" "${verify[@]}" "$work/signed")"
    busy_md5+=" $(seconds "$two" openssl dgst -md5 "$work/signed")"
done
kill "$busy"
busy=""

peak_load="$(load)"
peak_kib=$(/usr/bin/time -f '%M' taskset -c "$four" "${verify[@]}" -j 4 "${large[@]}" 2>&1 | tail -1)

# The multi-buffer MD5 alone, 16 files on 1 CPU against OpenSSL's MD5 of them.
bench="${BENCH-$root/build/bin/signing_bench}"
speedups=()
if [[ -n "$bench" && -x "$bench" ]]; then
    bench_load="$(load)"
    while read -r name speedup; do speedups+=("$name $speedup"); done < <(
        taskset -c "$one" "$bench" --benchmark_filter=MultiBufferMd5Speedup \
            --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null |
            sed -n 's/.*_median .*speedup=\([0-9.]*\) \(.*\)$/\2 \1/p')
fi

for name in small_verify small_sha large_four large_one large_md5 idle_verify idle_md5 \
    idle_sign busy_verify busy_md5 memory_sign idle_load busy_load; do
    if [[ -n "${!name}" ]]; then printf -v "$name" '%s' "$(median "${!name}")"; fi
done
printf 'median of %d interleaved rounds; 1 CPU: %s, 2 CPUs: %s, 4 CPUs: %s; %s\n' "$runs" "$one" "$two" "$four" \
    "$(grep -o -w -E 'avx2|avx512f|avx512vl|avx512bw|sha_ni' /proc/cpuinfo | sort -u | tr '\n' ' ')"
printf '| measure | figure | goal | load |\n|---|---|---|---|\n'
printf '| 1,000 signed 4 KiB files, one verify on 1 CPU / sha256sum of them | %.3f s / %.3f s = **%s** | <= 1.5 | %s |\n' \
    "$small_verify" "$small_sha" "$(ratio "$small_verify" "$small_sha")" "$idle_load"
printf '| 32 x 16 MiB, verify on 1 CPU / openssl dgst -md5 of them on 1 CPU | %.3f s / %.3f s = **%s** | <= 0.60 | %s |\n' \
    "$large_one" "$large_md5" "$(ratio "$large_one" "$large_md5")" "$idle_load"
for line in "${speedups[@]}"; do
    printf '| multi-buffer MD5 alone, 16 files, 1 CPU: OpenSSL MD5 / %s (speed-up) | **%s** | >= 4.5 (AVX-512), >= 4 (AVX2) | %s |\n' \
        "${line% *}" "$(awk -v s="${line##* }" 'BEGIN {printf "%.2f", s}')" "$bench_load"
done
printf '| 32 x 16 MiB, verify on 4 CPUs / on 1 CPU (needs 4 idle CPUs) | %.3f s / %.3f s = **%s** | <= 0.40 | %s |\n' \
    "$large_four" "$large_one" "$(ratio "$large_four" "$large_one")" "$idle_load"
printf '| 256 MiB, 2 CPUs, the second running a nice-19 loop: verify / openssl dgst -md5 | %.3f s / %.3f s = **%s** | <= 1.10 | %s |\n' \
    "$busy_verify" "$busy_md5" "$(ratio "$busy_verify" "$busy_md5")" "$busy_load"
printf '| 256 MiB, 2 CPUs idle: verify / openssl dgst -md5 | %.3f s / %.3f s = **%s** | <= 1.10 | %s |\n' \
    "$idle_verify" "$idle_md5" "$(ratio "$idle_verify" "$idle_md5")" "$idle_load"
printf '| 256 MiB, 2 CPUs idle: sign / verify | %.3f s / %.3f s = **%s** | <= 1.30 | %s |\n' \
    "$idle_sign" "$idle_verify" "$(ratio "$idle_sign" "$idle_verify")" "$idle_load"
if [[ -n "$memory_sign" ]]; then
    printf '| the same, the output in memory (%s, no disk flush): sign / verify | %.3f s / %.3f s = **%s** | | %s |\n' \
        "${MEMORY-/dev/shm}" "$memory_sign" "$idle_verify" "$(ratio "$memory_sign" "$idle_verify")" "$idle_load"
fi
printf '| peak memory, verify -j 4 of 32 x 16 MiB | **%.1f MiB** | < 64 MiB | %s |\n' \
    "$(awk -v k="$peak_kib" 'BEGIN {print k / 1024}')" "$peak_load"
