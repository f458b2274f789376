#!/usr/bin/env python3
"""Splits the container size of corpus files into what it is made of, to show
where it loses against the limit (xz -9 of the method-0 container with every
record's reconstruction data left out) and against xz -9 of the original:

  limit      xz -9 of the container without reconstruction data
  recon      container - zeroed, where zeroed is xz -9 of the container with
             the reconstruction data replaced by zero bytes: what the
             reconstruction data costs once compressed (raw size beside it)
  shift      zeroed - limit: leaving the reconstruction data out moves the
             bytes after it, and LZMA2 codes image data better or worse by its
             position modulo 4 (container - limit = recon + shift)
  unclaimed  deflate streams left in the container as they are: in
             uncompressed runs or in unpacked data that was stored without a
             nested body, at every depth; each with the reason it stayed
  framing    the container's own bytes (flag and type bytes, lengths, the
             header), raw and as the xz -9 size they add (zeroed against zeroed
             with the framing set to zero bytes too)

The unclaimed streams are found independently of the program (stream_finder.py)
and matched with the attempts of its verbose log; a stream the scan tried and
gave up is handed to the kit's benchmark driver, which tells a stream the kit
refused because its reconstruction data would not be smaller than the stream
from one it could not rebuild at all.

usage: gap_report.py BINARY [--jobs N] [--kit-bench PATH] [--out FILE] [--no-zlib-search]
                            [CATEGORY... | FILE...]      (default categories: gz zip png)
Body at LZMA preset 9 (LZMA_Thread_Count=1, LZMA_Maximal_Memory=4096) like
corpus_bench.sh; zlib-raw runs with Intense_Mode=on. CORPUS (default /work/corpus).
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from container_walk import (RECURSING_TYPES, TYPE_NAMES, framing_spans, levels, walk_container,  # noqa: E402
                            zeroed_container)
from stream_finder import find_streams  # noqa: E402
from verbose_log import read_log  # noqa: E402

CORPUS = os.environ.get("CORPUS", "/work/corpus")
BENCH_SETTINGS = {"LZMA_Thread_Count": "1", "LZMA_Maximal_Memory": "4096"}
CATEGORY_SETTINGS = {"zlib-raw": {"Intense_Mode": "on"}}


def xz_size(data):
    return len(subprocess.run(["xz", "-9", "-T1", "-c"], input=data, capture_output=True, check=True).stdout)


def write_ini(base_ini, path, settings):
    lines = []
    for line in open(base_ini).read().splitlines():
        key = line.split("=", 1)[0].strip()
        lines.append("%s=%s" % (key, settings[key]) if key in settings and not line.startswith(";") else line)
    open(path, "w").write("\n".join(lines) + "\n")


def run_program(work, binary, base_ini, original, settings):
    """(container bytes, console text) of one scan run in a fresh directory."""
    d = tempfile.mkdtemp(dir=work)
    try:
        shutil.copy(binary, os.path.join(d, "tarnosk"))
        write_ini(base_ini, os.path.join(d, "tarnosk.ini"), settings)
        shutil.copy(original, os.path.join(d, "in.bin"))
        log = subprocess.run(["./tarnosk", "in.bin"], cwd=d, stdin=subprocess.DEVNULL, capture_output=True).stdout
        return open(os.path.join(d, "in.trx"), "rb").read(), log.decode("latin1")
    finally:
        shutil.rmtree(d)


class Classifier:
    """Why a stream found in unclaimed bytes was left there."""

    def __init__(self, kit_bench, work, settings):
        self.kit_bench, self.work, self.settings = kit_bench, work, settings

    def on(self, key):
        return self.settings.get(key, "off").lower() == "on"

    def kit_verdict(self, raw):
        if not self.kit_bench:
            return "tried by the scan, failed (no kit benchmark driver to tell why)"
        fd, path = tempfile.mkstemp(dir=self.work)
        with os.fdopen(fd, "wb") as f:
            f.write(raw)
        fields = subprocess.run([self.kit_bench, path], capture_output=True, text=True).stdout.split()
        os.remove(path)
        length, recon, ok = int(fields[1]), int(fields[3]), fields[4] == "1"
        if not ok:
            return "kit could not rebuild it (decode or verification failed)"
        if recon >= length:
            return "refused by the kit: reconstruction data >= stream"
        return "PROGRAM: the kit alone rebuilds it with smaller reconstruction data"

    def rule(self, s):
        if s.kind == "APNG fdAT":
            if not s.note.startswith("1 chunk,"):
                return "rule: APNG frame split over fdAT chunks (only IDAT chunks are joined)"
            if not self.on("Intense_Mode"):
                return "rule: APNG frame in an fdAT chunk (only intense mode, off by default, finds it)"
            return "intense mode did not try it (pre-check or skip set)"
        if s.kind in ("zLib", "PNG zTXt", "PNG iTXt", "PNG iCCP"):
            if not self.on("Intense_Mode"):
                return "bare zLib stream: only intense mode looks for it (off by default)"
            return "intense mode did not try it (pre-check or skip set)"
        if s.kind == "ZIP entry" and int(s.note.split()[1]) > 4096:
            return "rule: ZIP name + extra field over 4096 bytes"
        if s.kind == "GZIP member" and int(s.note.split()[1]) > 4096:
            return "rule: GZIP header beyond the 4096-byte look-ahead"
        if s.kind == "PNG IDAT" and int(s.note.split(", first ")[1].split()[0]) <= 2:
            return "rule: first IDAT chunk of 2 bytes or fewer"
        return "PROGRAM: not tried by the scan"

    def reason(self, s, log_level, data, base):
        attempts = log_level.at(s.position) if log_level else []
        if s.kind in ("zLib", "PNG zTXt", "PNG iTXt", "PNG iCCP") and log_level:
            attempts = attempts + log_level.at(s.start)  # brute mode stands on the deflate data
        if any(a.outcome == "claimed" for a in attempts):
            return "PROGRAM: claimed in the log but left in the container"
        if any(a.outcome == "failed" for a in attempts):
            return self.kit_verdict(s.raw_bytes(data, base))
        return self.rule(s)


def unclaimed_streams(top, log, classifier, zlib_search):
    """[(depth, stream, reason)] for every deflate stream left in the container, and the non-deflate ZIP entries."""
    found, others = [], []

    def scan(data, base, depth, log_level):
        streams, other = find_streams(data, base, zlib_search)
        others.extend(other)
        for s in streams:
            found.append((depth, s, classifier.reason(s, log_level, data, base)))

    def visit(lvl, log_level):
        for position, chunk in lvl.runs:
            scan(chunk, position, lvl.depth, log_level)
        for rec in lvl.records:
            attempts = log_level.at(rec.position) if log_level else []
            child = next((a.child for a in attempts if a.outcome == "claimed"), None)
            if rec.nested is not None:
                visit(rec.nested, child)
            elif rec.kind in RECURSING_TYPES and rec.data:
                scan(rec.data, 0, lvl.depth + 1, child)

    visit(top, log)
    return found, others


def analyse(job):
    path, category, options = job
    settings = dict(BENCH_SETTINGS, **CATEGORY_SETTINGS.get(category, {}))
    work = tempfile.mkdtemp(prefix="gap-report.", dir=options["work"])
    try:
        original = open(path, "rb").read()
        trx0, log = run_program(work, options["binary"], options["ini"], path,
                                dict(settings, Compression_Method="0", Verbose="on"))
        container, _ = run_program(work, options["binary"], options["ini"], path, settings)
        top, body_start = walk_container(trx0)
        limit = xz_size(trx0[:body_start] + bytes(top.stripped))
        zeroed = xz_size(zeroed_container(trx0, top))
        all_levels = levels(top)
        records = [r for lvl in all_levels for r in lvl.records]
        classifier = Classifier(options["kit_bench"], work, settings)
        unclaimed, others = unclaimed_streams(top, read_log(log), classifier, options["zlib_search"])
        # The compressed body ends with nine zero bytes the method-0 container lacks.
        framing_raw = body_start + 9 + sum(e - s for s, e in framing_spans(trx0, top, body_start))
        return {
            "file": os.path.relpath(path, CORPUS), "category": category, "input": len(original),
            "xz": xz_size(original), "container": len(container), "limit": limit,
            "zeroed": zeroed,
            "recon_raw": sum(r.recon for r in records),
            "records": collections.Counter(TYPE_NAMES[r.kind] for r in records),
            "framing_raw": framing_raw, "framing_xz": zeroed - xz_size(zeroed_container(trx0, top, True)),
            "unclaimed": [(d, s.kind, s.position, s.length, s.unpacked, s.note, why) for d, s, why in unclaimed],
            "others": others,
        }
    finally:
        shutil.rmtree(work)


def corpus_files(selection):
    rows = [line.split("\t") for line in open(os.path.join(CORPUS, "MANIFEST.tsv")).read().splitlines()[1:]]
    out = []
    for row in rows:
        if row[3] in selection or row[0] in selection or os.path.join(CORPUS, row[0]) in selection:
            out.append((os.path.join(CORPUS, row[0]), row[3]))
    return out


def pct(a, b):
    return 100.0 * (a - b) / b if b else 0.0


HEAD = ("%-58s %10s %10s %10s %10s %8s %8s %9s %9s %7s %5s %9s %8s %7s"
        % ("file", "input", "xz -9", "container", "limit", "vs limit", "vs xz", "recon", "recon raw", "shift",
           "uncl", "uncl B", "framing", "fr. xz"))


def line(name, rows):
    t = collections.Counter()
    for r in rows:
        for k in ("input", "xz", "container", "limit", "zeroed", "recon_raw", "framing_raw", "framing_xz"):
            t[k] += r[k]
        t["uncl"] += len(r["unclaimed"])
        t["uncl_bytes"] += sum(u[3] for u in r["unclaimed"])
    return ("%-58s %10d %10d %10d %10d %+7.2f%% %+7.2f%% %9d %9d %7d %5d %9d %8d %7d"
            % (name[-58:], t["input"], t["xz"], t["container"], t["limit"], pct(t["container"], t["limit"]),
               pct(t["container"], t["xz"]), t["container"] - t["zeroed"], t["recon_raw"], t["zeroed"] - t["limit"],
               t["uncl"], t["uncl_bytes"], t["framing_raw"], t["framing_xz"]))


def report(results, out):
    by_category = collections.defaultdict(list)
    for r in results:
        by_category[r["category"]].append(r)
    print(HEAD, file=out)
    for category, rows in by_category.items():
        for r in sorted(rows, key=lambda r: r["file"]):
            print(line(r["file"], [r]), file=out)
        print(line("== %s (%d files)" % (category, len(rows)), rows), file=out)
    print(line("== all (%d files)" % len(results), results), file=out)
    xz, container, limit = (sum(r[k] for r in results) for k in ("xz", "container", "limit"))
    print("\nAgainst xz -9 of the originals: container %+.2f%%, limit %+.2f%%; the container lies %d bytes above the limit, "
          "the unclaimed streams hold %d." % (pct(container, xz), pct(limit, xz), container - limit,
                                             sum(u[3] for r in results for u in r["unclaimed"])), file=out)
    reasons = collections.defaultdict(lambda: [0, 0])
    print("\nUnclaimed deflate streams (depth, kind, position, deflate bytes, unpacked bytes, note, reason):", file=out)
    for r in sorted(results, key=lambda r: r["file"]):
        for u in r["unclaimed"]:
            print("  %s: depth %d, %s at %d, %d -> %d bytes, %s: %s" % ((r["file"],) + tuple(u)), file=out)
            reasons[u[-1]][0] += 1
            reasons[u[-1]][1] += u[3]
    print("\nBy reason (streams, deflate bytes):", file=out)
    for why, (n, b) in sorted(reasons.items(), key=lambda kv: -kv[1][1]):
        print("  %6d %10d  %s" % (n, b, why), file=out)
    others = collections.Counter(method for r in results for _, method in r["others"])
    if others:
        print("\nZIP entries of other methods (not deflate, never claimed as such): " +
              ", ".join("%s %d" % kv for kv in others.most_common()), file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("selection", nargs="*", default=["gz", "zip", "png"])
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--kit-bench", help="tarnflate_bench (default: beside BINARY's build tree)")
    ap.add_argument("--out", help="also write the report to this file")
    ap.add_argument("--no-zlib-search", action="store_true", help="skip the search for bare zLib streams")
    args = ap.parse_intermixed_args()
    binary = os.path.abspath(args.binary)
    kit_bench = args.kit_bench or os.path.join(os.path.dirname(os.path.dirname(binary)),
                                               "kits", "tarnflate", "tarnflate_bench")
    work = tempfile.mkdtemp(prefix="tarnosk-gap.")
    try:
        base = os.path.join(work, "base")
        os.mkdir(base)
        shutil.copy(binary, os.path.join(base, "tarnosk"))
        open(os.path.join(base, "x"), "w").write("x\n")
        subprocess.run(["./tarnosk", "x"], cwd=base, input=b"y\n", capture_output=True)
        options = {"binary": binary, "ini": os.path.join(base, "tarnosk.ini"), "work": work,
                   "kit_bench": kit_bench if os.path.exists(kit_bench) else None,
                   "zlib_search": not args.no_zlib_search}
        jobs = [(path, category, options) for path, category in corpus_files(set(args.selection))]
        with Pool(args.jobs) as pool:
            results = pool.map(analyse, jobs, chunksize=1)
    finally:
        shutil.rmtree(work)
    report(results, sys.stdout)
    if args.out:
        with open(args.out, "w") as f:
            report(results, f)


if __name__ == "__main__":
    main()
