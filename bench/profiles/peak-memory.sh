#!/usr/bin/env bash
# Peak memory and time of one `mbhost scanner.getprofilelist` on product stores of 10,000 and
# 100,000 profiles: the whole request as the host sees it, from loading the plug-in to printing
# the document, under /usr/bin/time -v (maximum resident set size, wall time; median of RUNS).
#
#   bench/profiles/peak-memory.sh [MBHOST] [COUNT...]
#
# Defaults: build/bin/mbhost, counts 10000 and 100000. The profiles are shaped like those of
# profile_list_benchmark's store case: every type, some excluded, text that needs escaping.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
mbhost="${1:-$root/build/bin/mbhost}"
shift || true
counts=("$@")
((${#counts[@]})) || counts=(10000 100000)
runs="${RUNS:-5}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

make_product() {  # COUNT DIR
    mkdir -p "$2"
    echo '{"#FN_SCANNERMAIN": "avscan"}' >"$2/texts.json"
    awk -v n="$1" 'BEGIN {
        print "[";
        for (i = 0; i < n; i++) {
            printf "%s{\"name\": \"Custom scan %d \\/ D:\\\\Data\", \"description\": \"Folders \\u2013 %d\", \"file\": \"custom-%d.qlp\", \"type\": %d, \"excluded\": %d}",
                   (i ? ",\n" : ""), i, i, i, (i * 7) % 19, (i % 50 == 0);
        }
        print "\n]";
    }' >"$2/profiles.json"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf "%-10s %12s %14s %12s %12s\n" profiles "store (MiB)" "document (MiB)" "peak (MiB)" "time (s)"
for count in "${counts[@]}"; do
    product="$work/product-$count"
    make_product "$count" "$product"
    peaks=() times=()
    for _ in $(seq "$runs"); do
        /usr/bin/time -v -o "$work/time" "$mbhost" --product-dir "$product" \
            scanner.getprofilelist >"$work/document"
        peaks+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")")
        times+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
                   for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time")")
    done
    peak_kib=$(printf "%s\n" "${peaks[@]}" | median)
    awk -v n="$count" -v store="$(stat -c %s "$product/profiles.json")" \
        -v document="$(stat -c %s "$work/document")" -v peak="$peak_kib" \
        -v seconds="$(printf "%s\n" "${times[@]}" | median)" \
        'BEGIN { printf "%-10s %12.1f %14.1f %12.1f %12s\n", n, store / 1048576,
                 document / 1048576, peak / 1024, seconds }'
done
