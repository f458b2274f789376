#!/usr/bin/env python3
"""Feeds damaged containers to the real program and sorts what happens.

Containers are made from sample files (one per stream kind, or whatever is
given), then flipped, truncated, spliced and overwritten. Each damaged
container is restored by the program (ideally an ASan+UBSan build) in a fresh
folder. A clean run ends with a documented exit code and no sanitizer report,
within the time limit, without writing anything outside that folder.

  mutate_containers.py BINARY SAMPLE... [--runs N] [--seed S] [--timeout T] [--jobs J]

Prints counts per outcome and keeps every container that crashed, hung or
tripped a sanitizer under ./mutate-findings/. A run that leaves temporary
files or creates anything outside its folder counts as a finding too."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

DOCUMENTED_EXIT_CODES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}


def fresh_folder(binary, ini_text):
    folder = Path(tempfile.mkdtemp(prefix="mutate-", dir="."))
    # A link, not a copy: a copy being written while another job starts its
    # program would be "text file busy" there.
    try:
        os.link(binary, folder / "tarnosk")
    except OSError:
        shutil.copy2(binary, folder / "tarnosk")
    (folder / "tarnosk.ini").write_text(ini_text)
    return folder


def run(folder, name, timeout):
    try:
        proc = subprocess.run(["./tarnosk", name], cwd=folder, input=b"y\n", capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", b""
    text = proc.stdout + proc.stderr
    if b"AddressSanitizer" in text or b"runtime error:" in text or b"LeakSanitizer" in text:
        return "sanitizer", text
    if proc.returncode < 0:
        return f"signal {-proc.returncode}", text
    if proc.returncode not in DOCUMENTED_EXIT_CODES:
        return f"exit {proc.returncode} (undocumented)", text
    return f"exit {proc.returncode}", text


def make_container(binary, sample, method, timeout):
    folder = fresh_folder(binary, f"Compression_Method={method}\n")
    try:
        shutil.copyfile(sample, folder / "sample.bin")
        outcome, _ = run(folder, "sample.bin", timeout)
        made = folder / "sample.trx"
        if not outcome.startswith("exit") or not made.exists():
            return None
        return made.read_bytes()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def mutate(data, rng):
    data = bytearray(data)
    header_end = data.index(0, 7) + 1 if 0 in data[7:] else 7
    kind = rng.choice(["flip", "byte", "truncate", "splice", "zero", "dup", "vli"])
    pos = rng.randrange(header_end, max(header_end + 1, len(data)))
    if kind == "flip" and data:
        for _ in range(rng.randint(1, 8)):
            p = rng.randrange(header_end, len(data)) if len(data) > header_end else 0
            data[p] ^= 1 << rng.randrange(8)
    elif kind == "byte" and pos < len(data):
        data[pos] = rng.randrange(256)
    elif kind == "truncate":
        del data[pos:]
    elif kind == "splice":
        length = rng.randint(1, 64)
        del data[pos:pos + length]
    elif kind == "zero":
        data[pos:pos + rng.randint(1, 32)] = bytes(rng.randint(1, 32))
    elif kind == "dup":
        chunk = data[pos:pos + rng.randint(1, 256)]
        data[pos:pos] = chunk
    elif kind == "vli":
        # Lengths are VLIs: a run of continuation bytes forges a huge one.
        data[pos:pos] = bytes([0xFF] * rng.randint(1, 11))
    return bytes(data), kind


def outside_entries():
    """What exists beside the run folders; a restore must never add to it."""
    return {name for name in os.listdir(".") if not name.startswith("mutate-")}


def restore_damaged(binary, label, damaged, kind, index, timeout):
    folder = fresh_folder(binary, "")
    try:
        (folder / "damaged.trx").write_bytes(damaged)
        outcome, text = run(folder, "damaged.trx", timeout)
        leftovers = [p.name for p in folder.iterdir() if p.name.startswith("~temp")]
        return label, kind, index, damaged, outcome, text, leftovers
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("samples", nargs="+")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--methods", default="0,1,2",
                    help="body methods of the containers to damage (method 0 has no check value)")
    args = ap.parse_args()
    binary = Path(args.binary).resolve()
    rng = random.Random(args.seed)
    findings = Path("mutate-findings")
    containers = []
    for sample in args.samples:
        for method in (int(m) for m in args.methods.split(",")):
            made = make_container(binary, sample, method, args.timeout)
            if made:
                containers.append((f"{Path(sample).name}.m{method}", made))
    if not containers:
        print("no containers could be made", file=sys.stderr)
        return 2
    before = outside_entries()
    # Mutations are drawn in order, so a seed names the same damaged
    # containers whatever the number of jobs.
    work = []
    for i in range(args.runs):
        label, original = containers[i % len(containers)]
        damaged, kind = mutate(original, rng)
        work.append((label, damaged, kind, i))
    outcomes = Counter()
    bad = 0
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = pool.map(lambda w: restore_damaged(binary, w[0], w[1], w[2], w[3], args.timeout), work)
        for label, kind, i, damaged, outcome, text, leftovers in results:
            outcomes[outcome] += 1
            finding = not outcome.startswith("exit") or "undocumented" in outcome
            if leftovers:
                outcomes["temporary files left"] += 1
                finding = True
            if finding:
                bad += 1
                findings.mkdir(exist_ok=True)
                keep = findings / f"{label}.{kind}.{i}.trx"
                keep.write_bytes(damaged)
                keep.with_suffix(".log").write_bytes(text[-20000:])
    written_outside = sorted(outside_entries() - before - {findings.name})
    if written_outside:
        outcomes["written outside the run folder"] += len(written_outside)
        bad += len(written_outside)
        print("written outside the run folders:", ", ".join(written_outside))
    print(f"{args.runs} damaged containers from {len(containers)} originals:")
    for outcome, count in sorted(outcomes.items()):
        print(f"  {outcome}: {count}")
    print(f"findings: {bad}" + (f" (kept in {findings}/)" if bad else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
