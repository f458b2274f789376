#!/usr/bin/env python3
"""Writes a method-0 container with the Base64 line-layout bytes and the bZip2
penalty bytes left out: what an ideal container would hold, the reference
for how much those bytes and the body compressor cost.

Nested bodies are walked where every record kind in them is understood;
any other nested body is kept whole."""
import sys


class Unknown(Exception):
    pass


def vli(buf, pos):
    value, weight = 0, 1
    while True:
        if pos >= len(buf):
            raise Unknown("cut VLI")
        b = buf[pos]
        pos += 1
        value += (b & 127) * weight
        if b < 128:
            return value, pos
        weight <<= 7
        value += weight


def take(buf, pos, n):
    if pos + n > len(buf):
        raise Unknown("cut field")
    return buf[pos:pos + n], pos + n


def nested_or_whole(blob):
    try:
        return strip_body(blob, 0)
    except Unknown:
        return blob


def copy_data(buf, head, pos, data_len, recursion, out):
    """Copies the record's fields from `head` on and its data; returns the end."""
    if recursion:
        data_len, pos = vli(buf, pos)
    out += buf[head:pos]
    data, pos = take(buf, pos, data_len)
    out += nested_or_whole(data) if recursion else data
    return pos


def strip_body(buf, pos):
    out = bytearray()
    while pos < len(buf):
        start = pos
        flag = buf[pos]
        pos += 1
        if flag == 0:
            n, pos = vli(buf, pos)
            if n == 0:
                break
            data, pos = take(buf, pos, n)
            out += buf[start:pos]
            continue
        _, pos = take(buf, pos, 1)
        kind = buf[pos - 1]
        if kind == 8:
            h, pos = vli(buf, pos)
            _, pos = take(buf, pos, h)
            kept = buf[start:pos]
            n, pos = vli(buf, pos)
            case = (flag >> 2) & 3
            _, pos = take(buf, pos, n if case == 2 else case + 1)
            head = pos
            dec, pos = vli(buf, pos)
            _, pos = vli(buf, pos)
            out += kept
            pos = copy_data(buf, head, pos, dec, flag & 128, out)
        elif kind == 9:
            _, pos = take(buf, pos, 1)
            out += buf[start:pos]
            if flag & 2:
                n, pos = vli(buf, pos)
                _, pos = take(buf, pos, n)
            head = pos
            _, pos = vli(buf, pos)
            db, pos = vli(buf, pos)
            pos = copy_data(buf, head, pos, db, flag & 128, out)
        elif kind in (1, 2, 3, 7, 254, 255):
            h, pos = vli(buf, pos)
            _, pos = take(buf, pos, h)
            r, pos = vli(buf, pos)
            _, pos = take(buf, pos, r)
            _, pos = vli(buf, pos)
            d, pos = vli(buf, pos)
            pos = copy_data(buf, start, pos, d, kind != 3 and flag & 128, out)
        else:
            raise Unknown("record type %d" % kind)
    return bytes(out)


def main():
    buf = open(sys.argv[1], "rb").read()
    if buf[:3] != b"TRX" or buf[6] != 0:
        sys.exit("not a method-0 container")
    body = buf.index(0, 7) + 1
    try:
        stripped = strip_body(buf, body)
    except Unknown as e:
        sys.stderr.write("note: kept whole from an unknown record on (%s)\n" % e)
        stripped = buf[body:]
    open(sys.argv[2], "wb").write(buf[:body] + stripped)


if __name__ == "__main__":
    main()
