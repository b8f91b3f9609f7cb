#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS, with JOBS
# processes per target (default 1), all targets at once. Each target's corpus
# grows from run to run in build-fuzz/fuzz-work/corpus/<target>/, outside git,
# starting from fuzz/seeds/<target>/. An input that crashed, hung, leaked or
# broke an invariant is kept in fuzz/regressions/<target>/, named after what
# it did, and the test suite (fuzz_replay_tests) replays it from then on.
# Prints per target the inputs tried, the coverage and the corpus size; exits
# with 1 when it kept an input.
set -euo pipefail

usage() {
    echo "usage: $0 SECONDS [JOBS]" >&2
    exit 2
}
[[ $# -ge 1 && $# -le 2 ]] || usage
seconds=$1
jobs=${2:-1}
[[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

bin=$root/build-fuzz/fuzz
work=$root/build-fuzz/fuzz-work
targets=(wav_decode cas_read command_line)
# A decode needs room for a few records; an image for a chunk longer than the buffer.
declare -A max_len=([wav_decode]=65536 [cas_read]=20000 [command_line]=512)
export UBSAN_OPTIONS=print_stacktrace=1

# The command-line scan opens the files its arguments name, read-only: it runs
# among the files of fuzz/scan_dir, which the replay test uses too.
scan_dir=$work/scan_dir
rm -rf "$scan_dir" "$work/logs"
mkdir -p "$work/logs"
cp -r fuzz/scan_dir "$scan_dir"

# Runs a fuzzer of the target in its working directory; the target's own
# output goes to /dev/null (-close_fd_mask), libFuzzer's and the sanitizers' stays.
fuzzer() {
    local target=$1
    shift
    local dir=$work
    [[ $target == command_line ]] && dir=$scan_dir
    (cd "$dir" && exec "$bin/fuzz_$target" -close_fd_mask=3 -timeout=10 -rss_limit_mb=1024 \
        -max_len="${max_len[$target]}" "$@" </dev/null)
}

echo "Fuzzing ${targets[*]} for $seconds s, $jobs process(es) each; logs in $work/logs"
pids=()
for target in "${targets[@]}"; do
    rm -rf "$work/artifacts/$target"
    mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
    for ((job = 1; job <= jobs; ++job)); do
        fuzzer "$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/$target/" "$work/corpus/$target" "$root/fuzz/seeds/$target" \
            >"$work/logs/$target-$job.log" 2>&1 &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do
    wait "$pid" || true  # a crash ends that process only; its input is in the artifacts
done

# "SUMMARY: AddressSanitizer: heap-buffer-overflow /dir/file.cpp:12:3 in f"
# gives "heap-buffer-overflow-file.cpp-12-3".
summary_slug() {
    { grep -m1 '^SUMMARY: ' || true; } | sed -E 's/^SUMMARY: [^:]+: //; s# in .*$##; s#[^ ]*/##g' |
        tr -cs 'A-Za-z0-9._' '-' | cut -c1-64 | sed -E 's/^-+//; s/-+$//'
}

# Keeps an artifact as a regression input, minimised when libFuzzer can, and
# prints its report.
keep_artifact() {
    local target=$1 artifact=$2
    local name kind slug report=$work/logs/report-$(basename "$artifact").txt
    name=$(basename "$artifact")
    kind=${name%%-*}
    fuzzer "$target" "$artifact" >"$report" 2>&1 || true
    slug=$(summary_slug <"$report")
    local keep=$root/fuzz/regressions/$target/$kind${slug:+-$slug}-$(cut -c1-8 <<<"${name#*-}")
    mkdir -p "$(dirname "$keep")"
    if [[ -e $keep ]]; then
        echo "  $target: $name is already kept as $keep"
        return
    fi
    local small=$work/artifacts/$target/small-$name
    fuzzer "$target" -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$small" "$artifact" \
        >"$work/logs/minimize-$name.log" 2>&1 || true
    if [[ -s $small && $(fuzzer "$target" "$small" 2>&1 | summary_slug) == "$slug" ]]; then
        cp "$small" "$keep"
    else
        cp "$artifact" "$keep"
    fi
    echo "  $target: kept $keep ($(stat -c %s "$keep") bytes); report in $report:"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$report" | sed 's/^/    /' || true
}

echo
printf '%-13s %14s %8s %8s %9s %12s %9s\n' target inputs_tried cov ft corpus corpus_kept findings
kept=0
for target in "${targets[@]}"; do
    execs=$(cat "$work"/logs/"$target"-*.log | sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' |
        awk '{ s += $1 } END { print s + 0 }')
    # The whole corpus loaded once: the coverage the run reached.
    inited=$(fuzzer "$target" -runs=0 "$work/corpus/$target" "$root/fuzz/seeds/$target" 2>&1 | grep -m1 'INITED' || true)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$inited")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$inited")
    corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9a-zA-Z]+).*/\1/p' <<<"$inited")
    files=$(find "$work/corpus/$target" -type f | wc -l)
    findings=$(find "$work/artifacts/$target" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' \
        -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
    printf '%-13s %14s %8s %8s %9s %12s %9s\n' "$target" "$execs" "${cov:-?}" "${ft:-?}" "$files" "${corp:-?}" "$findings"
    kept=$((kept + findings))
done

if ((kept > 0)); then
    echo
    echo "Findings:"
    for target in "${targets[@]}"; do
        for artifact in "$work/artifacts/$target"/{crash,timeout,leak,oom}-*; do
            if [[ -f $artifact ]]; then
                keep_artifact "$target" "$artifact"
            fi
        done
    done
    exit 1
fi
