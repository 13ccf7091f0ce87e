#!/usr/bin/env bash
# Whole-process speed of `quillbox convert` against a bare libxml2 HTML parse
# of the same bytes (64 KiB pushes, empty callbacks), best of five runs each,
# on about 20 MB of the project's e-mail HTML bodies joined into one page.
# Also reports the conversion's peak memory against its goal,
# 2 x (input + output) + 32 MB. The same corpus is converted a second time
# with a newsletter template's stylesheet in its head (bench/email-styles.css),
# whose rules are inlined into each element: that ratio has the same goal.
# Usage: scripts/bench-convert.sh [MEGABYTES]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

megabytes=${1:-20}
scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target quillbox Quillbox bare_html_parse measured >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus.html"
bodies="$work/bodies.html"
for file in tests/Source/content/fixtures/*.input.html samples/*.html; do
  # The part between <body ...> and </body>, or the whole file without them.
  awk 'BEGIN{RS="\0"} {
         s = $0; l = tolower(s); b = index(l, "<body");
         if (b) { s = substr(s, b); l = substr(l, b); s = substr(s, index(s, ">") + 1); l = tolower(s) }
         e = index(l, "</body>"); if (e) s = substr(s, 1, e - 1);
         printf "%s", s }' "$file" >>"$bodies"
done
printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>corpus</title></head><body>\n' >"$corpus"
target=$((megabytes * 1024 * 1024))
while [ "$(stat -c %s "$corpus")" -lt "$target" ]; do cat "$bodies" "$bodies" "$bodies" "$bodies" >>"$corpus"; done
printf '</body></html>\n' >>"$corpus"
styled="$work/styled.html"
{ printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>corpus</title><style>\n'
  cat bench/email-styles.css
  printf '</style></head>'
  tail -c +"$(($(grep -bo '<body>' "$corpus" | head -1 | cut -d: -f1) + 1))" "$corpus"; } >"$styled"

best() { # best wall time of five runs of the command, in seconds
  local best="" t
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.3f", b - a}')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN{exit !(t < b)}'; then best=$t; fi
  done
  echo "$best"
}

size=$(stat -c %s "$corpus")
convert=$(best build/bench/apps/quillbox/quillbox convert "$corpus")
bare=$(best build/bench/bench/bare_html_parse "$corpus")
echo "input: $((size / 1048576)) MB of HTML"
echo "quillbox convert: ${convert} s; bare libxml2 parse: ${bare} s"
awk -v a="$convert" -v b="$bare" 'BEGIN{printf "ratio convert/bare parse: %.2f (goal: at most 1.50)\n", a / b}'
output=$(build/bench/apps/quillbox/quillbox convert "$corpus" | wc -c)
peak=$(build/bench/bench/measured build/bench/apps/quillbox/quillbox convert "$corpus" 2>&1 >/dev/null |
  tail -n 1 | awk '{print $4}')
awk -v p="$peak" -v i="$size" -v o="$output" 'BEGIN{
  printf "peak memory: %.0f MB for %.0f MB in, %.0f MB out (goal: at most %.0f MB)\n",
         p / 1024, i / 1048576, o / 1048576, (2 * (i + o)) / 1048576 + 32 }'

convert=$(best build/bench/apps/quillbox/quillbox convert "$styled")
bare=$(best build/bench/bench/bare_html_parse "$styled")
echo "with a newsletter stylesheet inlined: quillbox convert: ${convert} s; bare libxml2 parse: ${bare} s"
awk -v a="$convert" -v b="$bare" 'BEGIN{printf "ratio convert/bare parse, styled: %.2f (goal: at most 1.50)\n", a / b}'
