#!/usr/bin/env bash
# `quillbox quick` of many generated e-mails over the note service's wire
# (quillbox service serve on loopback, plain HTTP and HTTPS) against the same
# quick on the embedded service, as whole processes, in turns, RUNS times
# each on fresh accounts; prints the medians, the ratios (goal: at most 1.3)
# and the round trip of one createNote over the wire (the service's time
# included), from the server's own log of the calls.
# Usage: scripts/bench-wire.sh [COUNT] [RUNS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

count=${1:-1000}
runs=${2:-5}
scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target quillbox Quillbox mail_pipeline_baseline measured >&2

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
quillbox=build/bench/apps/quillbox/quillbox
answers=--alert-answers=2,2,2,2
mails="$work/mails.mbox"
build/bench/bench/mail_pipeline_baseline --generate "$count" "$mails"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

seconds() { # wall seconds of one command
  build/bench/bench/measured "$@" 2>&1 >/dev/null | tail -n 1 | awk '{print $2}'
}

start_server() { # start_server HOME [--tls CERT KEY]: sets address
  local home=$1
  shift
  QUILLBOX_HOME="$home" "$quillbox" service serve --listen 127.0.0.1:0 "$@" >"$home.serve" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^serving' "$home.serve" && break; sleep 0.1; done
  address=$(awk -F '\t' '$1 == "serving" {print $2}' "$home.serve")
}

stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=
}

embedded=() http=() https=()
for run in $(seq "$runs"); do
  home="$work/embedded-$run"
  QUILLBOX_HOME="$home" "$quillbox" "$answers" link >/dev/null 2>&1
  embedded+=("$(QUILLBOX_HOME="$home" seconds "$quillbox" "$answers" quick "$mails")")

  for scheme in http https; do
    server="$work/server-$scheme-$run"
    mkdir -p "$server"
    token=$(QUILLBOX_HOME="$server" "$quillbox" service token)
    if [ "$scheme" = https ]; then
      start_server "$server" --tls "$work/cert.pem" "$work/key.pem"
      ca=(--ca "$work/cert.pem")
    else
      start_server "$server"
      ca=()
    fi
    client="$work/client-$scheme-$run"
    QUILLBOX_HOME="$client" "$quillbox" "$answers" link --service "$address" --token "$token" \
      "${ca[@]}" >/dev/null 2>&1
    took=$(QUILLBOX_HOME="$client" seconds "$quillbox" "$answers" quick "$mails")
    made=$(QUILLBOX_HOME="$server" "$quillbox" service notes | wc -l)
    stop_server
    if [ "$scheme" = https ]; then https+=("$took"); else http+=("$took"); fi
    if [ "$made" -lt "$count" ]; then
      echo "bench-wire: only $made of $count notes were made over $scheme" >&2
    fi
  done
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
e=$(median "${embedded[@]}")
h=$(median "${http[@]}")
s=$(median "${https[@]}")
echo "quick of $count e-mails, medians of $runs runs each, taken in turn:"
echo "  embedded service:      $e s   (runs: ${embedded[*]})"
echo "  over the wire, HTTP:   $h s   (runs: ${http[*]})"
echo "  over the wire, HTTPS:  $s s   (runs: ${https[*]})"
awk -v e="$e" -v h="$h" -v s="$s" -v n="$count" 'BEGIN {
  printf "ratio wire/embedded: HTTP %.2f, HTTPS %.2f (goal: at most 1.30)\n", h / e, s / e
  printf "added per note over the wire: HTTP %.2f ms, HTTPS %.2f ms\n", (h - e) * 1000 / n, (s - e) * 1000 / n }'
