"""Finds the deflate streams that a stretch of bytes holds, independently of
the program: GZIP members, ZIP entries, PNG and APNG image data, compressed
PNG text and ICC chunks, and bare zLib streams. Each stream is checked by
inflating it to its end (zLib streams also by their Adler-32), so what it
reports is real compressed data, not a signature that happens to match.

Used by gap_report.py on the bytes a container left unclaimed.
"""
import re
import struct
import zlib
from dataclasses import dataclass


@dataclass
class Stream:
    kind: str          # what holds it: "GZIP member", "ZIP entry", "PNG IDAT", ...
    position: int      # where the program's test for it would stand (signature, chunk type or zLib header)
    start: int         # first raw deflate byte
    length: int        # raw deflate bytes
    unpacked: int
    note: str = ""     # a fact the program's rules depend on (header length, chunk count, ...)
    raw: bytes = None  # the raw deflate bytes when they are not one stretch of the input

    def raw_bytes(self, data, base):
        return self.raw if self.raw is not None else data[self.start - base:self.start - base + self.length]


def inflate_raw(data, start, wbits=-15):
    """(raw deflate length, unpacked length) of a complete stream at start, or None."""
    d = zlib.decompressobj(wbits)
    unpacked = 0
    try:
        # Pieces keep a stream that ends early from inflating the rest.
        at = start
        while not d.eof and at < len(data):
            piece = data[at:at + 65536]
            unpacked += len(d.decompress(piece))
            at += len(piece)
        unpacked += len(d.flush())
    except zlib.error:
        return None
    if not d.eof:
        return None
    consumed = at - start - len(d.unused_data)
    if wbits > 0:
        consumed -= 6  # zLib header and Adler-32 are not deflate data
    return consumed, unpacked


def gzip_members(data, base):
    for m in re.finditer(re.escape(b"\x1f\x8b\x08"), data):
        p = m.start()
        if p + 10 > len(data) or data[p + 3] & 0xE0:
            continue
        flags, h = data[p + 3], 10
        if flags & 4:
            h += 2 + int.from_bytes(data[p + 10:p + 12], "little")
        for bit in (8, 16):
            if flags & bit:
                end = data.find(b"\0", p + h)
                if end < 0:
                    break
                h = end - p + 1
        else:
            if flags & 2:
                h += 2
            found = inflate_raw(data, p + h)
            if found and found[1] > 0:
                yield Stream("GZIP member", base + p, base + p + h, found[0], found[1], "header %d bytes" % h)


ZIP_METHODS = {0: "stored", 8: "deflate", 9: "deflate64", 12: "bzip2", 14: "lzma", 93: "zstd", 95: "xz"}


def zip_entries(data, base, others):
    """Deflated ZIP entries; entries of other methods go to `others` as (position, method name)."""
    for m in re.finditer(re.escape(b"PK\x03\x04"), data):
        p = m.start()
        if p + 30 > len(data):
            continue
        method, = struct.unpack_from("<H", data, p + 8)
        n, e = struct.unpack_from("<HH", data, p + 26)
        if method != 8:
            others.append((base + p, ZIP_METHODS.get(method, "method %d" % method)))
            continue
        start = p + 30 + n + e
        found = inflate_raw(data, start)
        if found:
            yield Stream("ZIP entry", base + p, base + start, found[0], found[1], "name+extra %d bytes" % (n + e))


def png_chunk(data, type_at):
    """(data start, length) of the chunk whose type field is at type_at, or None."""
    if type_at < 4 or type_at + 4 > len(data):
        return None
    length, = struct.unpack_from(">I", data, type_at - 4)
    if type_at + 4 + length + 4 > len(data):
        return None
    return type_at + 4, length


def joined_chunks(data, type_at, chunk_type, skip):
    """The data of consecutive chunks of one type joined, each without its first `skip` bytes."""
    joined, count, at = bytearray(), 0, type_at
    while data[at:at + 4] == chunk_type:
        chunk = png_chunk(data, at)
        if chunk is None:
            break
        joined += data[chunk[0] + skip:chunk[0] + chunk[1]]
        count += 1
        at = chunk[0] + chunk[1] + 8
    return bytes(joined), count


def png_image_data(data, base):
    """IDAT runs and APNG fdAT runs (each fdAT chunk starts with a 4-byte sequence number)."""
    for chunk_type, skip, kind in ((b"IDAT", 0, "PNG IDAT"), (b"fdAT", 4, "APNG fdAT")):
        previous_end = -1
        for m in re.finditer(re.escape(chunk_type), data):
            p = m.start()
            if p < previous_end:
                continue
            joined, count = joined_chunks(data, p, chunk_type, skip)
            if count == 0:
                continue
            first = png_chunk(data, p)
            previous_end = p + 4 + first[1]
            found = inflate_raw(joined, 0, 15)
            if not found:
                continue
            note = "%d chunk%s, first %d bytes" % (count, "s" if count > 1 else "", first[1])
            # A stream in chunks is given by where it starts in the file.
            raw = joined[2:2 + found[0]] if count > 1 else None
            yield Stream(kind, base + p, base + first[0] + skip + 2, found[0], found[1], note, raw)


def png_text_chunks(data, base):
    """zLib streams in zTXt, compressed iTXt and iCCP chunks, at their zLib header."""
    for chunk_type in (b"zTXt", b"iTXt", b"iCCP"):
        for m in re.finditer(re.escape(chunk_type), data):
            chunk = png_chunk(data, m.start())
            if chunk is None:
                continue
            body = data[chunk[0]:chunk[0] + chunk[1]]
            at = body.find(b"\0") + 1
            if at == 0:
                continue
            if chunk_type == b"iTXt":
                if body[at:at + 2] != b"\1\0":
                    continue
                at += 2
                for _ in range(2):
                    at = body.find(b"\0", at) + 1
                    if at == 0:
                        break
                if at == 0:
                    continue
            else:
                at += 1
            found = inflate_raw(body, at, 15)
            if found:
                header = chunk[0] + at
                yield Stream("PNG %s" % chunk_type.decode(), base + header, base + header + 2, found[0], found[1])


def zlib_headers():
    """A regular expression for the two bytes of every zLib header without a preset dictionary."""
    pairs = [bytes([cmf, flg]) for cmf in range(8, 0x80, 16) for flg in range(256)
             if (cmf * 256 + flg) % 31 == 0 and not flg & 0x20]
    return re.compile(b"(?=(" + b"|".join(re.escape(p) for p in pairs) + b"))")


ZLIB_HEADER = zlib_headers()


def bare_zlib(data, base, taken):
    """zLib streams not inside a stream already found (`taken`: sorted (start, end) of those)."""
    for m in ZLIB_HEADER.finditer(data):
        p = m.start()
        if any(s <= base + p < e for s, e in taken):
            continue
        found = inflate_raw(data, p, 15)
        if found and found[1] > 0:
            yield Stream("zLib", base + p, base + p + 2, found[0], found[1])


def find_streams(data, base=0, look_for_zlib=True):
    """Every deflate stream in data (positions offset by base) and the non-deflate ZIP entries."""
    others = []
    streams = list(gzip_members(data, base)) + list(zip_entries(data, base, others))
    streams += list(png_image_data(data, base)) + list(png_text_chunks(data, base))
    if look_for_zlib:
        taken = [(s.position, s.start + s.length) for s in streams]
        streams += list(bare_zlib(data, base, taken))
    streams.sort(key=lambda s: s.position)
    return streams, others
