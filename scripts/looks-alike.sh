#!/usr/bin/env bash
# How alike an e-mail and the note made of it look: renders the e-mail's HTML
# (its pictures in place from its own parts, as a mail client shows it) and
# the note's page (`quillbox open`) in the headless browser, 800 pixels wide,
# and compares the two screenshots: the structural similarity (SSIM, mean of
# 8x8 windows on grey levels, 1 = the same) and the share of pixels that
# match, once lined up (a page that starts a few pixels lower is moved up).
# Notes are made without the header block, which the e-mail lacks.
# Screenshots stay in build/looks-alike/ to be looked at.
# Usage: scripts/looks-alike.sh [E-MAIL...]   (default: the samples)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh >&2 </dev/null
cmake --preset release >/dev/null </dev/null
cmake --build --preset release -j "$(nproc)" --target quillbox Quillbox >&2 </dev/null
quillbox="$PWD/build/release/apps/quillbox/quillbox"

out="$PWD/build/looks-alike"
rm -rf "$out"
mkdir -p "$out"
export QUILLBOX_HOME="$out/home"
answers=--alert-answers=2+,2+,2+,2+
"$quillbox" "$answers" link >/dev/null
"$quillbox" "$answers" prefs HVQBAlwaysAddEmailHeaders no >/dev/null

if [ $# -eq 0 ]; then set -- samples/*.eml; fi

shoot() { # shoot FILE PNG
  chromium-headless-shell --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --allow-file-access-from-files --window-size=800,2400 --screenshot="$2" "file://$1" \
    >/dev/null 2>&1
}

printf 'e-mail\tSSIM\tsame pixels\tnote shifted by (px)\n'
n=0
for mail in "$@"; do
  n=$((n + 1))
  dir="$out/$n"
  mkdir -p "$dir"
  # The e-mail as a reader sees it: its HTML part (or its text), with the
  # parts it shows in place written beside it.
  /usr/bin/python3 - "$mail" "$dir" <<'PY'
import email, email.policy, html, pathlib, re, sys
mail, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
message = email.message_from_bytes(mail.read_bytes(), policy=email.policy.default)
part = message.get_body(preferencelist=("html", "plain"))
text = part.get_content() if part else ""
if part is None or part.get_content_subtype() != "html":
    text = "<pre style='white-space:pre-wrap'>" + html.escape(text) + "</pre>"
for i, item in enumerate(message.walk()):
    cid = item.get("Content-ID")
    if cid and not item.is_multipart():
        name = f"part{i}"
        (folder / name).write_bytes(item.get_payload(decode=True) or b"")
        text = re.sub(r"(?i)cid:" + re.escape(cid.strip().strip("<>")), name, text)
(folder / "email.html").write_text(text, encoding="utf-8")
PY
  if ! made=$("$quillbox" "$answers" quick "$mail" 2>/dev/null); then
    printf '%s\tno note: %s\n' "$mail" "$(printf '%s' "$made" | cut -f4 | head -1)"
    continue
  fi
  page=$("$quillbox" "$answers" open "$mail" 1 | awk -F '\t' '$1 == "page" {print $2}')
  if [ -z "$page" ]; then
    printf '%s\tno note page\n' "$mail"
    continue
  fi
  mkdir -p "$dir/note"
  cp -r "$(dirname "$page")/." "$dir/note/"
  shoot "$dir/email.html" "$dir/email.png"
  shoot "$dir/note/$(basename "$page")" "$dir/note.png"
  /usr/bin/python3 - "$mail" "$dir/email.png" "$dir/note.png" <<'PY'
import sys
from PIL import Image, ImageChops
name, a, b = sys.argv[1], Image.open(sys.argv[2]).convert("L"), Image.open(sys.argv[3]).convert("L")
# Both cut below the lower of their last rows that differ from the page's
# background (its bottom corner): the empty window under a short page says
# nothing about the likeness.
def bottom(image):
    background = Image.new("L", image.size, image.getpixel((image.width - 1, image.height - 1)))
    box = ImageChops.difference(image, background).point(lambda v: 255 if v > 8 else 0).getbbox()
    return box[3] if box else 1
height = max(bottom(a), bottom(b), 32)
scale = 4 # compared at a quarter of the size, as a reader's glance takes it
w, h = 800 // scale, height // scale
pa = list(a.crop((0, 0, 800, height)).resize((w, h)).getdata())
pb = list(b.crop((0, 0, 800, height)).resize((w, h)).getdata())
# A page that starts a few pixels lower (a document mode's margins) is
# compared where it lines up best, within 48 pixels.
def at(pixels, x, y):
    return pixels[y * w + x] if 0 <= y < h else 255
def shifted(shift):
    return [at(pb, i % w, i // w + shift) for i in range(w * h)]
best = min(range(-12, 13), key=lambda s: sum(abs(x - y) for x, y in zip(pa, shifted(s))))
pb = shifted(best)
same = sum(1 for x, y in zip(pa, pb) if abs(x - y) < 16) / (w * h)
c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
total, windows = 0.0, 0
for top in range(0, h - 7, 8):
    for left in range(0, w - 7, 8):
        xs = [pa[(top + j) * w + left + i] for j in range(8) for i in range(8)]
        ys = [pb[(top + j) * w + left + i] for j in range(8) for i in range(8)]
        mx, my = sum(xs) / 64, sum(ys) / 64
        vx = sum((x - mx) ** 2 for x in xs) / 63
        vy = sum((y - my) ** 2 for y in ys) / 63
        cov = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / 63
        total += ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
        windows += 1
print(f"{name}\t{total / max(windows, 1):.3f}\t{same:.3f}\t{best * scale:+d}")
PY
done
echo "screenshots: $out/N/email.png and $out/N/note.png" >&2
