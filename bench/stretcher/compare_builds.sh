#!/usr/bin/env bash
# Compares the stretcher's speed in two builds of bench_stretcher (say, with and without a
# compiler flag):
#
#   compare_builds.sh [--runs N] BASELINE_BENCH CANDIDATE_BENCH
#
# Each repetition runs both binaries once (`--soundtouch-only --runs 1`), the two one after the
# other on one core, the first of them alternating, so that load from elsewhere falls on both
# alike. Each binary times our stretcher in thread CPU time; per input and speed this prints
# the median over the repetitions of candidate/baseline real-time factors (above 1: the
# candidate is faster), and the median of all those ratios.
set -euo pipefail

runs=9
if [ "${1:-}" = "--runs" ]; then
    runs="$2"
    shift 2
fi
[ $# -eq 2 ] || {
    echo "usage: $0 [--runs N] BASELINE_BENCH CANDIDATE_BENCH" >&2
    exit 2
}
benches=("$1" "$2")
cpu="$(($(nproc) - 1))"
work="$(mktemp -d "${TMPDIR:-/tmp}/murmova-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# ours_factors BENCH OUT: "input speed factor" for our stretcher, one line per input and speed.
ours_factors() {
    taskset -c "$cpu" "$1" --soundtouch-only --runs 1 |
        awk '/^(speech|voices):/ { input = $1; sub(":", "", input) }
             input != "" && $1 ~ /^[0-9.]+$/ && $2 == "|" { print input, $1, $3 }' >"$2"
}

for ((r = 0; r < runs; ++r)); do
    first=$((r % 2))
    for i in "$first" "$((1 - first))"; do
        ours_factors "${benches[$i]}" "$work/$r.$i"
    done
    paste -d ' ' "$work/$r.0" "$work/$r.1" | awk '{ print $1, $2, $6 / $3 }' >>"$work/ratios"
done

echo "candidate/baseline real-time factor of our stretcher, median of $runs repetitions on CPU $cpu:"
sort -k1,1 -k2,2n -k3,3g "$work/ratios" | awk '
    function median(   m) { m = int((n + 1) / 2); return n % 2 ? v[m] : (v[m] + v[m + 1]) / 2 }
    key != $1 " " $2 { if (n) printf "%-7s %4s  %.3f\n", split_key[1], split_key[2], median(); n = 0 }
    { key = $1 " " $2; split(key, split_key, " "); v[++n] = $3 }
    END { printf "%-7s %4s  %.3f\n", split_key[1], split_key[2], median() }'
sort -g -k3,3 "$work/ratios" | awk '{ v[++n] = $3 } END {
    m = int((n + 1) / 2); printf "all      %.3f (median of %d ratios)\n", n % 2 ? v[m] : (v[m] + v[m + 1]) / 2, n }'
