#!/usr/bin/env python3
"""Benchmark of tarnjpg on the corpus JPEGs and on photos.

Packed size as % of the JPEG, side by side with `cjxl --lossless_jpeg=1 -e 7`
over the files both accept; pack and unpack throughput (MB/s of JPEG data,
one thread unless --threads), beside cjxl's and djxl's on one thread (their
JPEG rebuilt by djxl is checked too); peak memory against 4 x coefficient
size + 16 MiB.

usage: run.py [--corpus /work/corpus] [--build DIR] [--threads N] [--photos-only]
"""
import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

KIT = pathlib.Path(__file__).resolve().parent.parent
MAIN = KIT.parent.parent


def build_cli(build):
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(MAIN), "-B", str(build), "-DTARNOSK_WITH_PROGRAM=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j8", "--target", "tarnjpg_cli"],
                   check=True, stdout=subprocess.DEVNULL)
    found = list(build.rglob("tarnjpg_cli"))
    return next(p for p in found if p.is_file() and os.access(p, os.X_OK))


def coefficient_bytes(data):
    """Size of the decoded coefficient arrays (2 bytes each, MCU-padded)."""
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            pos += 1
            continue
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width, count = struct.unpack(">HHB", data[pos + 5:pos + 10])
            comps = [(data[pos + 11 + 3 * i] >> 4, data[pos + 11 + 3 * i] & 15) for i in range(count)]
            hmax = max(h for h, _ in comps)
            vmax = max(v for _, v in comps)
            mx = -(-width // (8 * hmax))
            my = -(-height // (8 * vmax))
            return sum(mx * h * my * v for h, v in comps) * 128
        pos += 2 + length
    return 0


def run_cli(cli, src, dst, threads):
    out = subprocess.run([str(cli), str(src), str(dst), str(threads)], capture_output=True, text=True)
    fields = out.stdout.split()
    if out.returncode != 0 or len(fields) != 4:
        return None, out.stdout.strip()
    return (int(fields[1]), float(fields[2]), int(fields[3])), ""


def timed(command):
    start = time.perf_counter()
    r = subprocess.run(command, capture_output=True)
    return r.returncode == 0, time.perf_counter() - start


def cjxl_run(path, work):
    """cjxl's size and one-thread seconds, and djxl's seconds to rebuild the
    JPEG (None where it does not give back the same bytes)."""
    if not shutil.which("cjxl"):
        return None
    out = work / (path.name + ".jxl")
    back = work / (path.name + ".jxl.jpg")
    ok, jxl_s = timed(["cjxl", "--lossless_jpeg=1", "-e", "7", "--num_threads=0", str(path), str(out)])
    if not ok or not out.exists():
        return None
    r = {"size": out.stat().st_size, "pack_s": jxl_s, "unpack_s": None}
    if shutil.which("djxl"):
        ok, djxl_s = timed(["djxl", "--num_threads=0", str(out), str(back)])
        if ok and back.exists() and back.read_bytes() == path.read_bytes():
            r["unpack_s"] = djxl_s
        back.unlink(missing_ok=True)
    out.unlink()
    return r


def gather(corpus, work, photos_only):
    manifest = (corpus / "MANIFEST.tsv").read_text().splitlines()
    corpus_jpegs, photos = [], []
    for line in manifest[1:]:
        cols = line.split("\t")
        path = corpus / cols[0]
        if path.suffix.lower() not in (".jpg", ".jpeg"):
            continue
        corpus_jpegs.append(path)
        if "/usr/share/backgrounds/" in line:
            photos.append(path)
    progressive = []
    for p in photos:
        q = work / ("prog-" + p.name)
        r = subprocess.run(["jpegtran", "-progressive", "-copy", "all", "-outfile", str(q), str(p)],
                           capture_output=True)
        if r.returncode == 0:
            progressive.append(q)
    groups = [("photos baseline", photos), ("photos progressive", progressive)]
    if not photos_only:
        groups.insert(0, ("corpus JPEGs", corpus_jpegs))
    return groups


def measure(cli, path, work, threads):
    data = path.read_bytes()
    packed = work / (path.name + ".tjp")
    back = work / (path.name + ".back")
    r = {"size": len(data), "coef": coefficient_bytes(data)}
    p, err = run_cli(cli, path, packed, threads)
    if p is None:
        r["error"] = err
        return r
    u, err = run_cli(cli, packed, back, threads)
    if u is None:
        r["error"] = "UNPACK FAILED " + err
        return r
    r["packed"], r["pack_s"], r["pack_kib"] = p
    r["unpack_s"], r["unpack_kib"] = u[1], u[2]
    r["exact"] = back.read_bytes() == data
    packed.unlink()
    back.unlink()
    return r


def report(name, paths, results, jxl):
    ok = [p for p in paths if "packed" in results[p]]
    exact = [p for p in ok if results[p]["exact"]]
    total = sum(results[p]["size"] for p in paths)
    jpeg_ok = sum(results[p]["size"] for p in ok)
    packed = sum(results[p]["packed"] for p in ok)
    both = [p for p in ok if jxl.get(p)]
    jpeg_both = sum(results[p]["size"] for p in both)
    ours_both = sum(results[p]["packed"] for p in both)
    jxl_both = sum(jxl[p]["size"] for p in both)
    pack_s = sum(results[p]["pack_s"] for p in ok)
    unpack_s = sum(results[p]["unpack_s"] for p in ok)
    over = [p for p in ok if max(results[p]["pack_kib"], results[p]["unpack_kib"]) * 1024 >
            4 * results[p]["coef"] + 16 * 2**20]
    print(f"\n== {name}: {len(paths)} files, {total} bytes")
    print(f"accepted {len(ok)}/{len(paths)}, bit-exact {len(exact)}/{len(ok)}")
    if ok:
        print(f"tarnjpg  {packed} / {jpeg_ok} bytes = {100 * packed / jpeg_ok:.2f}% of JPEG")
    if both:
        print(f"on the {len(both)} files both accept: JPEG {jpeg_both}, tarnjpg {ours_both} "
              f"({100 * ours_both / jpeg_both:.2f}%), cjxl -e 7 {jxl_both} ({100 * jxl_both / jpeg_both:.2f}%), "
              f"tarnjpg/cjxl = {100 * ours_both / jxl_both:.2f}%")
    if ok and pack_s > 0 and unpack_s > 0:
        print(f"pack {jpeg_ok / pack_s / 1e6:.1f} MB/s, unpack {jpeg_ok / unpack_s / 1e6:.1f} MB/s")
    rebuilt = [p for p in both if jxl[p]["unpack_s"] is not None]
    if rebuilt:
        jxl_speed = jpeg_both / sum(jxl[p]["pack_s"] for p in both) / 1e6
        jpeg_rebuilt = sum(results[p]["size"] for p in rebuilt)
        djxl_speed = jpeg_rebuilt / sum(jxl[p]["unpack_s"] for p in rebuilt) / 1e6
        print(f"cjxl on one thread, the {len(both)} files both accept: {jxl_speed:.1f} MB/s; "
              f"djxl rebuilding {len(rebuilt)} of them exactly: {djxl_speed:.1f} MB/s")
        worst = max(ok, key=lambda p: max(results[p]["pack_kib"], results[p]["unpack_kib"]) * 1024 /
                    (4 * results[p]["coef"] + 16 * 2**20))
        w = results[worst]
        print(f"peak memory: {len(over)} files over 4 x coefficients + 16 MiB; highest "
              f"{max(w['pack_kib'], w['unpack_kib']) / 1024:.1f} MiB for {worst.name} "
              f"(limit {(4 * w['coef'] + 16 * 2**20) / 2**20:.1f} MiB)")
    for p in paths:
        r = results[p]
        if "error" in r:
            print(f"  refused {p.name}: {r['error']}")
        elif not r["exact"]:
            print(f"  NOT EXACT {p.name}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--build", default=str(MAIN.parent / "build-tarnjpg"))
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--photos-only", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    corpus = pathlib.Path(args.corpus)
    if not (corpus / "MANIFEST.tsv").exists():
        sys.exit(f"no corpus at {corpus}: build it with sudo /work/shared/corpus/make-corpus.sh {corpus}")
    cli = build_cli(pathlib.Path(args.build))
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        groups = gather(corpus, work, args.photos_only)
        every = sorted({p for _, paths in groups for p in paths})
        # (One file at a time, as tarnjpg's, so that the speeds compare.)
        jxl = {p: cjxl_run(p, work) for p in every}
        results = {}
        for p in every:
            results[p] = measure(cli, p, work, args.threads)
            if args.verbose and "packed" in results[p]:
                r = results[p]
                j = jxl.get(p)
                print(f"{p.name}: {r['size']} -> {r['packed']} ({100 * r['packed'] / r['size']:.2f}%)"
                      + (f" cjxl {j['size']} ({100 * r['packed'] / j['size']:.2f}% of cjxl)" if j else ""))
        print(f"tarnjpg benchmark, {args.threads} thread(s); cjxl: {shutil.which('cjxl') or 'not installed'}")
        for name, paths in groups:
            report(name, paths, results, jxl)


if __name__ == "__main__":
    main()
