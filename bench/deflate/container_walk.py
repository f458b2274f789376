"""Walks a method-0 container record by record, nested bodies included, and
tells for every record which input bytes of its level it covers and how its
bytes split into payload (input bytes, unpacked data, CRCs), reconstruction
data and the container's own framing (flag and type bytes, lengths).

It also writes the altered containers the benchmarks compress:
  stripped  every deflate record's reconstruction data left out (length 0),
            nested bodies shrunk to match: the "limit" container;
  zeroed    the reconstruction data replaced by as many zero bytes, so every
            other byte keeps its place. LZMA2's literal and match contexts
            depend on the position modulo 4, so image data that moves by a
            few bytes can compress a few per cent better or worse; the zeroed
            container shows what the reconstruction data itself costs;
  bare      zeroed, and the framing zeroed as well: what the framing costs.
Records of the other kinds (GIF, JPG, MP3, Base64, bZip2) are kept whole.
"""
from dataclasses import dataclass, field

DEFLATE_TYPES = {0, 1, 2, 3, 4, 7, 254, 255}
# Types whose unpacked data the program scans again (flag bit 7 = nested body).
RECURSING_TYPES = {1, 2, 7, 8, 9, 254, 255}
# Bytes the restore writes before a deflate record's own header bytes.
SIGNATURE_LENGTH = {0: 12, 1: 4, 2: 2, 3: 4, 4: 4, 7: 3, 254: 0, 255: 0}
BMP_HEADER = {1: 1078, 2: 54}
CHUNK_FRAMING = 12
TYPE_NAMES = {0: "PDF", 1: "ZIP", 2: "GZIP", 3: "PNG", 4: "multi-PNG", 5: "GIF", 6: "JPG", 7: "SWF",
              8: "Base64", 9: "bZip2", 10: "MP3", 254: "brute", 255: "intense"}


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
        if self.at >= self.end:
            raise ValueError("record runs past its body")
        b = self.data[self.at]
        self.at += 1
        return b

    def take(self, n):
        start, end = self.span(n)
        return self.data[start:end]

    def span(self, n):
        if n > self.left():
            raise ValueError("record runs past its body")
        self.at += n
        return self.at - n, self.at

    def vli(self):
        value, scale = 0, 1
        while True:
            b = self.byte()
            value += (b & 127) * scale
            if b < 128:
                return value
            scale *= 128
            value += scale


@dataclass
class Level:
    """One scan level: the outermost input, or the unpacked data of a record."""
    depth: int
    runs: list = field(default_factory=list)      # (position, bytes)
    records: list = field(default_factory=list)   # Record
    stripped: bytearray = field(default_factory=bytearray)
    recon_spans: list = field(default_factory=list)   # recon_span of every record, every depth
    payload_spans: list = field(default_factory=list)  # (start, end) of input bytes and unpacked data, every depth


@dataclass
class Record:
    kind: int
    position: int          # input position of its signature at its level
    covered: int           # input bytes of its level it stands for
    header: int = 0
    recon: int = 0
    compressed: int = 0
    decompressed: int = 0
    nested: Level = None   # the nested scan's records, when flag bit 7 marks one
    nested_size: int = 0   # bytes of the nested body
    data: bytes = b""      # unpacked data stored as it is
    payload: list = field(default_factory=list)   # (start, end) of the input bytes and data it holds itself
    recon_span: tuple = None   # (start of its length, start of its bytes, end) of the reconstruction data
    nested_span: tuple = None  # (start, end) of the nested body's length and bytes


class Walker:
    def level(self, reader, depth):
        lvl = Level(depth)
        position = 0
        while reader.left() > 0:
            start = reader.at
            flag = reader.byte()
            if flag == 0:
                length = reader.vli()
                if length == 0:
                    lvl.stripped += reader.data[start:reader.end]
                    reader.at = reader.end
                    break
                span = reader.span(length)
                lvl.runs.append((position, reader.data[span[0]:span[1]]))
                lvl.payload_spans.append(span)
                lvl.stripped += reader.data[start:reader.at]
                position += length
                continue
            kind = reader.byte()
            record = self.record(reader, flag, kind, position, depth)
            lvl.records.append(record)
            position += record.covered
            lvl.payload_spans += record.payload
            self.strip(lvl, reader.data, start, reader.at, record)
            if record.nested is not None:
                lvl.payload_spans += record.nested.payload_spans
        return lvl

    @staticmethod
    def strip(lvl, data, start, end, record):
        at = start
        if record.recon_span:
            lvl.stripped += data[at:record.recon_span[0]] + write_vli(0)
            lvl.recon_spans.append(record.recon_span)
            at = record.recon_span[2]
        if record.nested is not None:
            lvl.stripped += data[at:record.nested_span[0]]
            lvl.stripped += write_vli(len(record.nested.stripped)) + record.nested.stripped
            lvl.recon_spans += record.nested.recon_spans
            at = record.nested_span[1]
        lvl.stripped += data[at:end]

    def record(self, r, flag, kind, position, depth):
        if kind in DEFLATE_TYPES:
            return self.deflate_record(r, flag, kind, position, depth)
        handler = {5: self.gif, 6: self.jpg_or_mp3, 8: self.base64, 9: self.bzip2, 10: self.jpg_or_mp3}.get(kind)
        if handler is None:
            raise ValueError("unknown record type %d" % kind)
        return handler(r, flag, kind, position, depth)

    def nested_or_data(self, r, flag, kind, record, depth, length):
        if kind in RECURSING_TYPES and flag & 128:
            start = r.at
            record.nested_size = r.vli()
            record.nested = self.level(Reader(r.data, r.at, r.at + record.nested_size), depth + 1)
            r.at += record.nested_size
            record.nested_span = (start, r.at)
            return
        span = r.span(length)
        record.data = r.data[span[0]:span[1]]
        record.payload.append(span)

    def deflate_record(self, r, flag, kind, position, depth):
        header_length = r.vli()
        payload = [r.span(header_length)]
        last_chunk = 0
        if kind == 4:
            last_chunk = r.vli()
            r.vli()
            for _ in range(last_chunk):
                payload.append(r.span(4))
                r.vli()
        recon_start = r.at
        recon = r.vli()
        recon_span = (recon_start, r.at, r.at + recon)
        r.take(recon)
        compressed, decompressed = r.vli(), r.vli()
        rec = Record(kind, position, SIGNATURE_LENGTH[kind] + header_length + compressed + CHUNK_FRAMING * last_chunk,
                     header_length, recon, compressed, decompressed, recon_span=recon_span)
        rec.payload = payload
        if kind == 0 and flag & 0xC0:
            head = r.take(BMP_HEADER[(flag >> 6) & 3])
            width = int.from_bytes(head[18:22], "little")
            row = width * (3 if flag & 0x80 else 1)
            rows = decompressed // row if row else 0
            span = r.span(decompressed + rows * ((-row) & 3))
            rec.data = r.data[span[0]:span[1]]
            rec.payload.append(span)
        else:
            self.nested_or_data(r, flag, kind, rec, depth, decompressed)
        return rec

    @staticmethod
    def gif(r, flag, kind, position, depth):
        diff = r.take(r.vli())
        penalty = r.take(r.vli()) if flag & 2 else b""
        covered = r.vli()
        tnf = r.span(r.vli())
        return Record(kind, position, covered, recon=len(diff) + len(penalty), decompressed=tnf[1] - tnf[0],
                      payload=[tnf])

    @staticmethod
    def jpg_or_mp3(r, flag, kind, position, depth):
        covered = r.vli()
        return Record(kind, position, covered, compressed=covered, payload=[r.span(r.vli())])

    def base64(self, r, flag, kind, position, depth):
        header = r.span(r.vli())
        lines = r.vli()
        r.take({0: 1, 1: 2, 2: lines}[(flag >> 2) & 3])
        decoded, encoded = r.vli(), r.vli()
        length = header[1] - header[0]
        rec = Record(kind, position, length + encoded, length, compressed=encoded, decompressed=decoded,
                     payload=[header])
        self.nested_or_data(r, flag, kind, rec, depth, decoded)
        return rec

    def bzip2(self, r, flag, kind, position, depth):
        r.byte()
        penalty = r.take(r.vli()) if flag & 2 else b""
        compressed, decompressed = r.vli(), r.vli()
        rec = Record(kind, position, compressed, recon=len(penalty), compressed=compressed, decompressed=decompressed)
        self.nested_or_data(r, flag, kind, rec, depth, decompressed)
        return rec


def walk_container(data):
    """The outermost level of a method-0 container, and where its body starts."""
    if data[:3] != b"TRX" or data[6] != 0:
        raise ValueError("not a method-0 container")
    body_start = data.index(0, 7) + 1
    return Walker().level(Reader(data, body_start), 0), body_start


def stripped_container(data):
    top, body_start = walk_container(data)
    return data[:body_start] + bytes(top.stripped)


def framing_spans(data, top, body_start):
    """(start, end) of the bytes that are neither the header, input bytes, unpacked data nor reconstruction data."""
    held = sorted(top.payload_spans + [(s, e) for _, s, e in top.recon_spans])
    at, out = body_start, []
    for start, end in held:
        if start > at:
            out.append((at, start))
        at = max(at, end)
    if at < len(data):
        out.append((at, len(data)))
    return out


def zeroed_container(data, top=None, framing_too=False):
    """The container with its reconstruction data (and, if asked, its framing) set to zero bytes."""
    body_start = data.index(0, 7) + 1
    if top is None:
        top, body_start = walk_container(data)
    out = bytearray(data)
    spans = [(s, e) for _, s, e in top.recon_spans]
    if framing_too:
        spans += framing_spans(data, top, body_start)
    for start, end in spans:
        out[start:end] = bytes(end - start)
    return bytes(out)


def levels(top):
    """Every level in container order (the outermost first)."""
    out = [top]
    for rec in top.records:
        if rec.nested is not None:
            out += levels(rec.nested)
    return out
