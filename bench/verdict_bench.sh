#!/usr/bin/env bash
# Rescue mode's verdicts against the source on synthesised tapes: per
# condition the records on tape, what the rescue decoder alone brings back
# (tapegrab /r on a float copy, which the default decoder does not read) and
# what tapegrab /r brings back from the 16-bit recording: records exact, exact
# and listed ok, wrong records listed ok, other data chunks, second copies,
# records out of order, the exit codes seen and the worst leader error.
# Usage: bench/verdict_bench.sh [BUILD_DIR] [JOBS] [CONDITION...]
set -euo pipefail
build=$(realpath "${1:-build}")
jobs=${2:-6}
shift $(( $# < 2 ? $# : 2 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench="$build/bench/verdict_bench"
list=$("$bench" --list)
if [ $# -gt 0 ]; then
    pattern=$(printf '%s\n' "$@" | sed 's/^/^/; s/$/:/')
    list=$(grep -f <(echo "$pattern") <<<"$list" || true)
fi
[ -n "$list" ] || { echo "verdict_bench: no such condition" >&2; exit 1; }

# Each job prints: name records | alone: exact ok wrong-ok other | /r: exact ok wrong-ok other dups order exit leader
xargs -P "$jobs" -I{} "$bench" "$build/tapegrab/tapegrab" "$work" {} <<<"$list" >"$work/results"

awk -v order="$(cut -d: -f1 <<<"$list" | uniq | tr '\n' ' ')" '
{
    n = $1; records[n] += $2
    a_exact[n] += $3; a_ok[n] += $4; a_wrong[n] += $5; a_other[n] += $6
    exact[n] += $7; ok[n] += $8; wrong[n] += $9; other[n] += $10; dups[n] += $11; moved[n] += $12
    if (!(n in exits)) exits[n] = $13
    else if (index("," exits[n] ",", "," $13 ",") == 0) exits[n] = exits[n] "," $13
    if ($14 > leader[n]) leader[n] = $14
}
END {
    printf "%-46s %7s | %27s | %43s | %5s %7s\n", "", "", "rescue decoder alone", "tapegrab /r", "", "worst"
    printf "%-46s %7s | %6s %6s %6s %6s | %6s %6s %6s %6s %5s %5s | %5s %7s\n", "condition", "records",
           "exact", "ok", "wrong", "other", "exact", "ok", "wrong", "other", "dups", "moved", "exit", "leader"
    split(order, names, " ")
    for (i = 1; names[i] != ""; ++i) {
        n = names[i]
        printf "%-46s %7d | %6d %6d %6d %6d | %6d %6d %6d %6d %5d %5d | %5s %6.1f%%\n", n, records[n],
               a_exact[n], a_ok[n], a_wrong[n], a_other[n], exact[n], ok[n], wrong[n], other[n], dups[n], moved[n],
               exits[n], 100 * leader[n]
    }
}' "$work/results"
echo "exact: records in the image byte for byte; ok: of those, listed ok; wrong: records listed ok that are not on"
echo "the tape; other: further data chunks listed bad; dups: second copies of a record; moved: records out of order."
