# Helpers for the signing benchmarks, sourced by them: wall time of one run, the median of a
# list of times, a ratio, and the load average.

# seconds CPUS COMMAND...: wall time in seconds of running COMMAND once, bound to CPUS ("" for
# no binding), its output discarded.
seconds() {
    local cpus="$1" start end
    shift
    local bind=()
    [[ -n "$cpus" ]] && bind=(taskset -c "$cpus")
    start=$(date +%s.%N)
    "${bind[@]}" "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}

median() {
    tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f\n", a / b}'
}

# The 1-minute load average now.
load() {
    cut -d' ' -f1 /proc/loadavg
}
