#!/bin/bash
# Keeps bench/deflate/gap_report.py working against the program's real
# containers: a tiny generated corpus whose streams are claimed, refused by the
# kit, or left by a rule, each reported with its reason.
set -euo pipefail
binary=$1 kit_bench=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import gzip, struct, sys, zipfile, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
text = b"".join(b"line %d of a text that repeats itself\n" % i for i in range(3000))
rows = b"".join(b"\0" + bytes((x * 7 + y) & 255 for x in range(300)) for y in range(100))
ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 100, 100, 8, 2, 0, 0, 0))
png = b"\x89PNG\r\n\x1a\n" + ihdr
files = {
    "text.gz": gzip.compress(text, 9),
    "notes.png": png + chunk(b"zTXt", b"Comment\0\0" + zlib.compress(text[:5000])) +
                 chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""),
    "anim.png": png + chunk(b"IDAT", zlib.compress(rows)) +
                chunk(b"fdAT", struct.pack(">I", 1) + zlib.compress(rows[::-1])) + chunk(b"IEND", b""),
    "tiny.png": png + chunk(b"IDAT", zlib.compress(b"\0\0\0\0\0\0")) + chunk(b"IEND", b""),
}
with zipfile.ZipFile(out + "/mixed.zip", "w") as z:
    z.writestr("a.txt", text, zipfile.ZIP_DEFLATED)
    z.writestr("b.txt", text[:999], zipfile.ZIP_STORED)
for name, data in files.items():
    open(out + "/" + name, "wb").write(data)
with open(out + "/MANIFEST.tsv", "w") as m:
    m.write("path\tsize\tsha256\tcategory\thow\n")
    for name in list(files) + ["mixed.zip"]:
        m.write("%s\t0\t-\tsmoke\tgenerated\n" % name)
PY
CORPUS=$work python3 "$top/bench/deflate/gap_report.py" "$binary" --kit-bench "$kit_bench" --jobs 2 smoke >"$work/report.txt"
check() { grep -q -- "$1" "$work/report.txt" || { echo "missing: $1"; cat "$work/report.txt"; exit 1; }; }
check "^== smoke (5 files)"
check "notes.png: depth 0, PNG zTXt at .*only intense mode looks for it"
check "anim.png: depth 0, APNG fdAT at .*rule: APNG frame in an fdAT chunk"
check "tiny.png: depth 0, PNG IDAT at 37, .*refused by the kit: reconstruction data >= stream"
check "ZIP entries of other methods.*stored 1"
! grep -q "PROGRAM:" "$work/report.txt"
! grep -q "text.gz: depth\|mixed.zip: depth" "$work/report.txt"
