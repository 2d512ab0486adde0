#!/bin/sh
# fetch-corpus.sh - fetches the real photographs for vornlzw_bench: the PNG
# images that Debian's python3-skimage package ships in its data folder,
# downloaded as a package (apt-get download, in a temporary directory) and
# unpacked with dpkg-deb -x, then converted once to raw 8-bit samples in
# bench/data/ (git-ignored) with a manifest that the benchmark reads.
# Nothing is installed.  python3-pil does the conversion when it is present;
# otherwise a small PNG reader on Python's zlib does it (these images are
# 8-bit gray or RGB, not interlaced).
#
#   sh bench/fetch-corpus.sh [OUTPUT_DIR]      (default: bench/data)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/data"}
images="astronaut camera coffee chelsea moon coins page motorcycle_left"

if [ -f "$out/manifest.txt" ]; then
    echo "fetch-corpus: $out/manifest.txt exists; delete it to convert again"
    exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
(cd "$tmp" && apt-get download python3-skimage >/dev/null)
deb=$(ls "$tmp"/python3-skimage_*.deb)
dpkg-deb -x "$deb" "$tmp/x"
src=$(find "$tmp/x" -type d -path '*/skimage/data' | head -n 1)
[ -n "$src" ] || { echo "fetch-corpus: no skimage/data folder in $deb" >&2; exit 1; }

mkdir -p "$out"
python3 - "$src" "$out" "$(basename "$deb")" $images <<'EOF'
import os, struct, sys, zlib

src, out, deb, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

def read_png(path):
    """Returns (width, height, channels, bytes) for 8-bit gray or RGB PNGs."""
    try:
        from PIL import Image
        im = Image.open(path)
        im = im.convert("RGB" if im.mode in ("RGB", "RGBA", "P") else "L")
        return im.width, im.height, 3 if im.mode == "RGB" else 1, im.tobytes()
    except ImportError:
        pass
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    pos, idat, hdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    w, h, depth, colour, _, _, interlace = hdr
    chans = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or chans is None or interlace:
        raise ValueError(path + ": needs python3-pil (not 8-bit, paletted or interlaced)")
    raw, stride = zlib.decompress(idat), w * chans
    img, prev = bytearray(), bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - chans] if i >= chans else 0
            b, c = prev[i], prev[i - chans] if i >= chans else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        img += line
        prev = line
    if chans in (2, 4):  # drop alpha
        keep = chans - 1
        img = bytearray(b for i, b in enumerate(img) if i % chans < keep)
        chans = keep
    if chans == 2:
        chans = 1
    return w, h, chans, bytes(img)

lines = ["# name width height channels file  (from %s; raw 8-bit samples, rows top to bottom)" % deb]
for name in names:
    path = os.path.join(src, name + ".png")
    if not os.path.exists(path):
        print("fetch-corpus: %s.png not in the package, skipped" % name)
        continue
    w, h, c, pixels = read_png(path)
    assert len(pixels) == w * h * c
    fname = "%s.raw" % name
    with open(os.path.join(out, fname), "wb") as f:
        f.write(pixels)
    lines.append("%s %d %d %d %s" % (name, w, h, c, fname))
    print("fetch-corpus: %-16s %4d x %4d x %d  %8d bytes" % (name, w, h, c, len(pixels)))
with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
EOF
echo "fetch-corpus: wrote $out/manifest.txt"
