#!/usr/bin/env python3
"""Write a copy of a method-0 container with the reconstruction data of every
deflate record left out (nested bodies included).

Compressing that copy with `xz -9` gives the size the container would have if
rebuilding the deflate streams cost nothing, so the gap between it and the real
container is the price of the reconstruction data.

usage: strip_reconstruction.py CONTAINER OUT
"""
import sys

DEFLATE_TYPES = {0, 1, 2, 3, 4, 7, 254, 255}
RECURSION_TYPES = {1, 2, 7, 254, 255}
BMP_HEADER = {1: 1078, 2: 54}


def write_vli(v):
    out = bytearray()
    while v >= 128:
        out.append((v % 128) + 128)
        v = v // 128 - 1
    out.append(v)
    return bytes(out)


class Reader:
    def __init__(self, data, at=0, end=None):
        self.data, self.at = data, at
        self.end = len(data) if end is None else end

    def left(self):
        return self.end - self.at

    def byte(self):
        b = self.data[self.at]
        self.at += 1
        return b

    def take(self, n):
        if n > self.left():
            raise ValueError("record runs past its body")
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def vli(self):
        value, scale = 0, 1
        while True:
            b = self.byte()
            value += (b & 127) * scale
            if b < 128:
                return value
            scale *= 128
            value += scale


def strip_body(r):
    out = bytearray()
    while r.left() > 0:
        start = r.at
        flag = r.byte()
        if flag == 0:
            length = r.vli()
            out += r.data[start:r.at]
            if length == 0:
                out += r.data[r.at:r.end]
                r.at = r.end
                break
            out += r.take(length)
            continue
        kind = r.byte()
        if kind not in DEFLATE_TYPES:
            # Layouts of the other kinds are not needed for the deflate
            # figures; keep everything from here on as it is.
            sys.stderr.write("note: record type %d kept verbatim with the rest of its body\n" % kind)
            out += r.data[start:r.end]
            r.at = r.end
            break
        header_length = r.vli()
        header = r.take(header_length)
        out += bytes([flag, kind]) + write_vli(header_length) + header
        if kind == 4:
            table_start = r.at
            last = r.vli()
            r.vli()
            for _ in range(last):
                r.take(4)
                r.vli()
            out += r.data[table_start:r.at]
        recon_length = r.vli()
        r.take(recon_length)
        out += write_vli(0)
        compressed, decompressed = r.vli(), r.vli()
        out += write_vli(compressed) + write_vli(decompressed)
        if kind in RECURSION_TYPES and flag & 128:
            nested_length = r.vli()
            nested = strip_body(Reader(r.data, r.at, r.at + nested_length))
            r.at += nested_length
            out += write_vli(len(nested)) + nested
        elif kind == 0 and flag & 0xC0:
            mode = (flag >> 6) & 3
            head = r.take(BMP_HEADER[mode])
            width = int.from_bytes(head[18:22], "little")
            row = width * (3 if mode == 2 else 1)
            rows = decompressed // row if row else 0
            out += head + r.take(decompressed + rows * ((-row) & 3))
        else:
            out += r.take(decompressed)
    return bytes(out)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:3] != b"TRX" or data[6] != 0:
        sys.exit("not a method-0 container: " + sys.argv[1])
    body_start = data.index(0, 7) + 1
    body = strip_body(Reader(data, body_start))
    with open(sys.argv[2], "wb") as f:
        f.write(data[:body_start] + body)


if __name__ == "__main__":
    main()
