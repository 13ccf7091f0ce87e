#!/usr/bin/env bash
# The main job over the note service's wire: `quillbox service serve --tls`
# on a certificate made here for 127.0.0.1, then a second data home linked to
# it through the authorisation page (OAuth) and another with a token, quick,
# sync --force, notes, open, a rate-limited quick whose notes wait in the
# queue, a wrong certificate refused, and the service's own JavaScript SDK
# reading it all; the service stops cleanly on SIGTERM.
# Usage: wire-end-to-end.sh QUILLBOX SOURCE_DIR NODE_MODULES
set -euo pipefail
quillbox=$1
source=$2
modules=$3
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "wire-end-to-end: FAILED: $*" >&2; exit 1; }
answers=--alert-answers=2+,2+,2+,2+

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/other-key.pem" -out "$work/other.pem" 2>/dev/null

export QUILLBOX_HOME="$work/server"
token=$("$quillbox" service token)
"$quillbox" service serve --listen 127.0.0.1:0 --tls "$work/cert.pem" "$work/key.pem" \
  --consumer mxqplvta:3b9d0c4a7e21f865 --consumer sdk-test:sdk-secret >"$work/serve.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^serving' "$work/serve.out" && break; sleep 0.1; done
address=$(awk -F '\t' '$1 == "serving" {print $2}' "$work/serve.out")
[ -n "$address" ] || fail "the service did not start: $(cat "$work/serve.out")"
host=${address#https://}

# OAuth through the authorisation page, then the main job's steps.
export QUILLBOX_HOME="$work/client"
"$quillbox" "$answers" link --service "$address" --ca "$work/cert.pem" >"$work/link.out" 2>&1
grep -qx linked "$work/link.out" || fail "link through the authorisation page: $(cat "$work/link.out")"
link_file="$QUILLBOX_HOME/Library/Application Support/Quillbox/Service Link"
[ "$(stat -c %a "$link_file")" = 600 ] || fail "the service link is readable by others"
if grep -rqF "$token" "$work/link.out"; then fail "the token was printed"; fi
mails=("$source/samples/newsletter-with-invoice.eml" "$source/samples/newsletter-tables.eml"
       "$source/samples/two-attachments.eml" "$source/samples/latin9-order.eml")
"$quillbox" "$answers" quick "${mails[@]}" >"$work/quick.tsv" 2>"$work/quick.err" ||
  fail "quick: $(cat "$work/quick.tsv" "$work/quick.err")"
[ "$(grep -c '^created' "$work/quick.tsv")" = 4 ] || fail "quick: $(cat "$work/quick.tsv")"
"$quillbox" "$answers" sync --force 2>/dev/null | grep -q '^synced' || fail "sync --force"
"$quillbox" "$answers" notes "${mails[@]}" 2>/dev/null >"$work/notes.tsv"
[ "$(grep -c 'evernote:///view/' "$work/notes.tsv")" = 4 ] || fail "notes: $(cat "$work/notes.tsv")"
page=$("$quillbox" "$answers" open "$source/samples/newsletter-tables.eml" 1 2>/dev/null |
  awk -F '\t' '$1 == "page" {print $2}')
grep -q 'Riverside news' "$page" || fail "open: no page with the note"

# Under a rate limit, notes wait in the queue with the service's wait.
QUILLBOX_HOME="$work/server" "$quillbox" service rate-limit 1/3600 >/dev/null
for n in 1 2; do
  printf 'From: a@example.org\r\nTo: b@example.org\r\nSubject: Limited %s\r\nMessage-ID: <limited-%s@example.org>\r\nDate: Mon, 9 Jun 2025 10:00:00 +0000\r\nContent-Type: text/plain\r\n\r\nBody %s\r\n' \
    "$n" "$n" "$n" >"$work/limited-$n.eml"
done
"$quillbox" "$answers" quick "$work/limited-1.eml" "$work/limited-2.eml" >"$work/limited.tsv" 2>/dev/null || true
grep -q '^delayed' "$work/limited.tsv" || fail "rate limit: $(cat "$work/limited.tsv")"
"$quillbox" "$answers" status 2>/dev/null | grep -Eq '^queue	[1-9]' || fail "status: nothing queued"
QUILLBOX_HOME="$work/server" "$quillbox" service rate-limit off >/dev/null

# A developer token instead of the page.
export QUILLBOX_HOME="$work/token-client"
"$quillbox" "$answers" link --service "$address" --token "$token" --ca "$work/cert.pem" \
  2>/dev/null | grep -qx linked || fail "link with a token"
# quick's four notes and the one the limit let through
"$quillbox" "$answers" status 2>/dev/null | grep -q '^associations	5' ||
  fail "the token client does not see quick's notes: $("$quillbox" status 2>&1)"

# A certificate nobody said to trust is refused, clearly.
export QUILLBOX_HOME="$work/wrong-client"
if "$quillbox" "$answers" link --service "$address" --token "$token" --ca "$work/other.pem" \
  >"$work/wrong.out" 2>&1; then fail "a wrong certificate was accepted"; fi
grep -q 'certificate is not trusted' "$work/wrong.out" || fail "wrong certificate: $(cat "$work/wrong.out")"

# The service's own SDK.
titles=()
while IFS=$'\t' read -r state title _; do
  [ "$state" = created ] && titles+=("$title")
done <"$work/quick.tsv"
NODE_PATH="$modules" NODE_EXTRA_CA_CERTS="$work/cert.pem" \
  node "$source/tests/wire/sdk-test.js" "$host" sdk-test sdk-secret "$token" "${titles[@]}" ||
  fail "the SDK's checks"

kill -TERM "$server_pid"
wait "$server_pid" || fail "the service did not stop cleanly"
server_pid=
grep -q '^stopped' "$work/serve.out" || fail "no clean stop: $(cat "$work/serve.out")"
echo "wire-end-to-end: ok"
