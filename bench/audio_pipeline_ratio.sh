#!/usr/bin/env bash
# Instructions per second of call through the audio pipeline next to the
# codec library alone, counted with callgrind (machines here are shared and
# noisy, so counts rather than times). Usage: bench/audio_pipeline_ratio.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/default/bench/audio_bench
[ -x "$bench" ] || cmake --build --preset default --target audio_bench >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions inside `function` while `benchmark` runs its 10 iterations.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --collect-atstart=no \
    --toggle-collect="*$2*" "$bench" --benchmark_filter="^$1\$" >/dev/null 2>&1
  callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 / 10 }'
}

printf "%-6s %14s %14s %8s %14s %8s\n" codec "codec Ir/s" "pipeline Ir/s" added "with filters" added
for entry in speex:512 gsm:2 ulaw:4 alaw:8; do
  name=${entry%%:*}
  format=${entry##*:}
  codec=$(count "BM_Codec/format:$format/iterations:10" codec_seconds)
  plain=$(count "BM_Pipeline/format:$format/filters:0/iterations:10" pipeline_seconds)
  filtered=$(count "BM_Pipeline/format:$format/filters:27/iterations:10" pipeline_seconds)
  awk -v n="$name" -v c="$codec" -v p="$plain" -v f="$filtered" 'BEGIN {
    printf "%-6s %14d %14d %7.1f%% %14d %7.1f%%\n", n, c, p, 100 * (p - c) / c, f, 100 * (f - c) / c }'
done
