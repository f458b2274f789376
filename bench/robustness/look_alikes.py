#!/usr/bin/env python3
"""Writes SIZE bytes made of signature look-alikes: every signature the scan
tests, each followed by a few random bytes, so that nearly every position
starts a candidate that must be refused.

  look_alikes.py SIZE OUT [--seed S] [--gap G]

G bounds the random bytes after each signature (default 24: a candidate every
20 bytes or so; larger gaps give sparser files)."""

import random
import sys

SIGNATURES = [
    b"PK\x03\x04\x14\x00\x00\x00\x08\x00", b"\x1f\x8b\x08\x00", b"\x1f\x8b\x08\x08", b"IDAT",
    b"\x00\x00\x10\x00IDAT\x78\x9c", b"%PDF-1.4\n", b"/FlateDecode", b"stream\r\n", b"stream\n", b"GIF89a",
    b"GIF87a", b"\xff\xd8\xff\xe0", b"\xff\xd8\xff\xdb", b"BZh9", b"BZh91AY&SY", b"\xff\xfb\x90\x64",
    b"\xff\xfb\xe0\x44", b"\xff\xf3\x80\xc4", b"CWS\x0a", b"\x78\x9c", b"\x78\xda", b"\x78\x01",
    b"Content-Transfer-Encoding: base64\r\n\r\n", b"Content-Transfer-Encoding: base64\n\nQUJD\n",
]


def main():
    size, out = int(sys.argv[1]), sys.argv[2]
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 1
    gap = int(sys.argv[sys.argv.index("--gap") + 1]) if "--gap" in sys.argv else 24
    rng = random.Random(seed)
    # Fresh noise throughout: repeated noise would hand the body compressor
    # matches that real data does not have.
    noise = rng.randbytes(size)
    pieces, total, taken = [], 0, 0
    while total < size:
        signature = SIGNATURES[rng.randrange(len(SIGNATURES))]
        tail = rng.randrange(gap)
        piece = signature + noise[taken:taken + tail]
        taken += tail
        pieces.append(piece)
        total += len(piece)
    with open(out, "wb") as f:
        f.write(b"".join(pieces)[:size])


if __name__ == "__main__":
    main()
