#!/usr/bin/env python3
"""Seeds for the restore fuzzers: real containers made by the program.

  make_seeds.py PROGRAM OUT_DIR SAMPLE...

Each sample is tarnelized with every body method (and intense and brute mode
for the raw deflate samples). The containers seed the whole-container target;
the first stream record of each uncompressed container seeds the target of
its type, in that target's input form (flag byte, then the record after its
type byte; the deflate target keeps the type byte)."""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TARGET_OF_TYPE = {0: "deflate", 1: "deflate", 2: "deflate", 3: "deflate", 4: "deflate", 7: "deflate",
                  254: "deflate", 255: "deflate", 5: "gif", 6: "jpg", 8: "base64", 9: "bzip2", 10: "mp3"}
SETTINGS = ["Compression_Method=0\n", "Compression_Method=1\n", "Compression_Method=2\nLZMA_Thread_Count=2\n"]
RAW_DEFLATE_SETTINGS = ["Compression_Method=0\nIntense_Mode=on\n", "Compression_Method=0\nBrute_Mode=on\n"]


def tarnelize(program, sample, ini):
    folder = Path(tempfile.mkdtemp(prefix="seeds-"))
    try:
        shutil.copy2(program, folder / "tarnosk")
        (folder / "tarnosk.ini").write_text(ini)
        shutil.copyfile(sample, folder / "sample.bin")
        subprocess.run(["./tarnosk", "sample.bin"], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        made = folder / "sample.trx"
        return made.read_bytes() if made.exists() else None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def read_vli(data, at):
    value, shift, extra = 0, 1, 0
    while True:
        byte = data[at]
        at += 1
        value += (byte & 127) * shift
        if byte < 128:
            return value + extra, at
        shift *= 128
        extra += shift


def first_stream_record(container):
    """(type, record seed) of the first stream record of a method-0 body."""
    at = container.index(0, 7) + 1
    while at < len(container):
        flag = container[at]
        if flag == 0:
            length, at = read_vli(container, at + 1)
            if length == 0:
                return None
            at += length
            continue
        kind = container[at + 1]
        if kind not in TARGET_OF_TYPE:
            return None
        rest = container[at + 1:] if TARGET_OF_TYPE[kind] == "deflate" else container[at + 2:]
        return kind, bytes([flag]) + rest
    return None


def main():
    program, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    for target in set(TARGET_OF_TYPE.values()) | {"container"}:
        (out / target).mkdir(parents=True, exist_ok=True)
    made = 0
    for sample in sys.argv[3:]:
        settings = SETTINGS + (RAW_DEFLATE_SETTINGS if "zlib-raw" in sample else [])
        for n, ini in enumerate(settings):
            container = tarnelize(program, sample, ini)
            if not container:
                continue
            name = f"{Path(sample).parent.name}-{Path(sample).name}.{n}"
            (out / "container" / name).write_bytes(container)
            made += 1
            if container[6] == 0:
                record = first_stream_record(container)
                if record:
                    (out / TARGET_OF_TYPE[record[0]] / f"{name}.type{record[0]}").write_bytes(record[1])
    for target in sorted(p.name for p in out.iterdir()):
        print(f"{target}: {len(list((out / target).iterdir()))} seeds")
    return 0 if made else 1


if __name__ == "__main__":
    sys.exit(main())
