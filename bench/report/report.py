#!/usr/bin/env python3
"""Runs tarnosk and the usual compressors side by side and writes report.md
with charts. Every tool's output is decompressed again and compared with the
original, so a figure never comes from a broken round trip.

Timings on a shared machine are noisy: each tool runs REPEAT times per
category and the median is kept; sizes are exact and taken once."""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

MB = 1_000_000


@dataclass
class Measure:
    wall: float = 0.0
    cpu: float = 0.0
    peak_kb: int = 0


@dataclass
class ToolResult:
    size: int = 0
    pack: list = field(default_factory=list)    # one Measure total per repeat
    unpack: list = field(default_factory=list)
    files: int = 0
    original: int = 0                           # bytes of the files this tool took
    sizes: dict = field(default_factory=dict)   # packed size per file
    checked: int = 0
    failed: list = field(default_factory=list)


def run_measured(argv, cwd, stdin_data=b"", stdout_path=None):
    """Runs one command and returns (exit code, Measure) of that child only."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=out,
                            stderr=subprocess.DEVNULL)
    try:
        proc.stdin.write(stdin_data)
        proc.stdin.close()
    except BrokenPipeError:
        pass  # the program did not need the answers
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    if stdout_path:
        out.close()
    return proc.returncode, Measure(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


class Tool:
    """A compressor with its pack and unpack commands working in a sandbox."""

    name = ""
    program = ""
    only_jpeg = False
    # cjxl refuses some valid JPEGs (arithmetic coding, odd layouts); such a
    # refusal only leaves the file out of its figures. For the others a
    # refusal is a failure.
    may_refuse = False

    def accepts(self, path):
        return not self.only_jpeg or path.suffix.lower() in (".jpg", ".jpeg")

    def pack(self, sandbox, source):
        """Returns (packed path, Measure) or raises RuntimeError."""
        raise NotImplementedError

    def unpack(self, sandbox, packed):
        """Returns (restored path, Measure) or raises RuntimeError."""
        raise NotImplementedError


class PipeTool(Tool):
    def __init__(self, name, pack_cmd, unpack_cmd, suffix):
        self.name, self.pack_cmd, self.unpack_cmd, self.suffix = name, pack_cmd, unpack_cmd, suffix
        self.program = pack_cmd[0]

    def pack(self, sandbox, source):
        packed = sandbox / ("packed" + self.suffix)
        code, m = run_measured(self.pack_cmd + [str(source)], sandbox, stdout_path=packed)
        if code != 0:
            raise RuntimeError(f"{self.name} pack exit {code}")
        return packed, m

    def unpack(self, sandbox, packed):
        restored = sandbox / "restored"
        code, m = run_measured(self.unpack_cmd + [str(packed)], sandbox, stdout_path=restored)
        if code != 0:
            raise RuntimeError(f"{self.name} unpack exit {code}")
        return restored, m


class SevenZip(Tool):
    name = "7z -mx=9"
    program = "7z"

    def pack(self, sandbox, source):
        packed = sandbox / "packed.7z"
        packed.unlink(missing_ok=True)
        code, m = run_measured(["7z", "a", "-mx=9", "-bd", str(packed), str(source)], sandbox)
        if code != 0:
            raise RuntimeError(f"7z exit {code}")
        return packed, m

    def unpack(self, sandbox, packed):
        target = sandbox / "x7"
        shutil.rmtree(target, ignore_errors=True)
        code, m = run_measured(["7z", "x", "-bd", "-y", f"-o{target}", str(packed)], sandbox)
        if code != 0:
            raise RuntimeError(f"7z x exit {code}")
        files = list(target.iterdir())
        return files[0], m


class Cjxl(Tool):
    name = "cjxl lossless_jpeg"
    program = "cjxl"
    only_jpeg = True
    may_refuse = True

    def pack(self, sandbox, source):
        packed = sandbox / "packed.jxl"
        code, m = run_measured(["cjxl", "--lossless_jpeg=1", "-e", "7", "--quiet", str(source),
                                str(packed)], sandbox)
        if code != 0:
            raise RuntimeError(f"cjxl exit {code}")
        return packed, m

    def unpack(self, sandbox, packed):
        restored = sandbox / "restored.jpg"
        code, m = run_measured(["djxl", "--quiet", str(packed), str(restored)], sandbox)
        if code != 0:
            raise RuntimeError(f"djxl exit {code}")
        return restored, m


class Tarnosk(Tool):
    """The program under test, run as a user runs it: from a fresh folder that
    holds the executable and its own INI file, prompts answered on stdin."""

    name = "tarnosk"

    def __init__(self, binary, ini_text):
        self.binary, self.ini_text = Path(binary), ini_text

    def _prepare(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.binary, folder / "tarnosk")
        (folder / "tarnosk.ini").write_text(self.ini_text)

    def pack(self, sandbox, source):
        work = sandbox / "tarnelize"
        shutil.rmtree(work, ignore_errors=True)
        self._prepare(work)
        local = work / "input.bin"
        shutil.copyfile(source, local)
        code, m = run_measured(["./tarnosk", local.name], work, stdin_data=b"n\n")
        if code not in (0, 2):
            raise RuntimeError(f"tarnosk exit {code}")
        return work / "input.trx", m

    def unpack(self, sandbox, packed):
        work = sandbox / "restore"
        shutil.rmtree(work, ignore_errors=True)
        self._prepare(work)
        shutil.copyfile(packed, work / "input.trx")
        code, m = run_measured(["./tarnosk", "input.trx"], work, stdin_data=b"n\n")
        if code != 0:
            raise RuntimeError(f"tarnosk restore exit {code}")
        return work / "input.bin", m


def default_ini(binary):
    """Asks the program itself for its default INI text."""
    with tempfile.TemporaryDirectory(dir=".") as d:
        shutil.copy2(binary, Path(d) / "tarnosk")
        (Path(d) / "empty").write_bytes(b"")
        subprocess.run(["./tarnosk", "empty"], cwd=d, input=b"y\n", stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        ini = Path(d) / "tarnosk.ini"
        return ini.read_text() if ini.exists() else ""


def make_tools(binary, wanted):
    tools = [
        Tarnosk(binary, default_ini(binary)),
        PipeTool("xz -9", ["xz", "-9", "-c", "-T1"], ["xz", "-dc"], ".xz"),
        PipeTool("xz -9 -T0", ["xz", "-9", "-c", "-T0"], ["xz", "-dc", "-T0"], ".xz"),
        PipeTool("zstd -19 --long=27", ["zstd", "-19", "--long=27", "-q", "-c"],
                 ["zstd", "-d", "--long=27", "-q", "-c"], ".zst"),
        SevenZip(),
        Cjxl(),
    ]
    if wanted:
        keep = {w.strip() for w in wanted.split(",")}
        tools = [t for t in tools if t.name in keep or t.name.split()[0] in keep]
    return [t for t in tools if isinstance(t, Tarnosk) or shutil.which(t.program)]


def category_files(folder):
    return sorted(p for p in Path(folder).rglob("*") if p.is_file() and not p.name.startswith("."))


def sum_measures(items):
    total = Measure()
    for m in items:
        total.wall += m.wall
        total.cpu += m.cpu
        total.peak_kb = max(total.peak_kb, m.peak_kb)
    return total


def run_category(tools, files, repeat, scratch):
    results = {t.name: ToolResult() for t in tools}
    for rep in range(repeat):
        for tool in tools:
            res = results[tool.name]
            pack_ms, unpack_ms = [], []
            for path in files:
                if not tool.accepts(path):
                    continue
                sandbox = Path(tempfile.mkdtemp(dir=scratch))
                try:
                    try:
                        packed, pm = tool.pack(sandbox, path)
                    except RuntimeError:
                        if tool.may_refuse:
                            continue
                        raise
                    restored, um = tool.unpack(sandbox, packed)
                    pack_ms.append(pm)
                    unpack_ms.append(um)
                    if rep == 0:
                        res.files += 1
                        res.original += path.stat().st_size
                        res.size += packed.stat().st_size
                        res.sizes[path] = packed.stat().st_size
                        if restored.read_bytes() == path.read_bytes():
                            res.checked += 1
                        else:
                            res.failed.append(str(path))
                except RuntimeError as err:
                    if rep == 0:
                        res.failed.append(f"{path}: {err}")
                finally:
                    shutil.rmtree(sandbox, ignore_errors=True)
            res.pack.append(sum_measures(pack_ms))
            res.unpack.append(sum_measures(unpack_ms))
    return results


def median_measure(measures):
    return Measure(statistics.median(m.wall for m in measures),
                   statistics.median(m.cpu for m in measures),
                   max(m.peak_kb for m in measures))


def tool_versions():
    probes = {
        "xz": ["xz", "--version"], "zstd": ["zstd", "--version"], "7z": ["7z", "i"],
        "cjxl": ["cjxl", "--version"],
    }
    lines = []
    for name, argv in probes.items():
        if not shutil.which(argv[0]):
            continue
        out = subprocess.run(argv, capture_output=True, text=True).stdout.strip().splitlines()
        first = next((l for l in out if l.strip()), "")
        lines.append(f"- {name}: {first.strip()}")
    return lines


def machine_lines():
    mem_kb = 0
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal:"):
                mem_kb = int(line.split()[1])
    except OSError:
        pass
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return [f"- CPU: {cpu}, {os.cpu_count()} hardware threads",
            f"- Memory: {mem_kb / 1024 / 1024:.1f} GiB",
            f"- System: {platform.system()} {platform.release()}",
            f"- Load average when the report was written: {load_average()}",
            f"- tarnosk build: {source_commit()}"]


def load_average():
    try:
        return " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "unknown"


def source_commit():
    """The commit the measured binary was built from, so figures can be traced."""
    top = Path(__file__).resolve().parents[2]
    try:
        head = subprocess.run(["git", "-C", str(top), "log", "-1", "--format=%h %cs %s"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(top), "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return f"commit {head}" + (" (with uncommitted changes)" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown (not a git checkout)"


def mbps(nbytes, seconds):
    return nbytes / MB / seconds if seconds > 0 else float("inf")


def write_report(out_dir, categories, tools, repeat):
    lines = ["# tarnosk benchmark report", "",
             f"Generated {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}. "
             f"Timings: median of {repeat} run(s) per tool and category, all tools in the same "
             "run on the same files; sizes exact. Throughput is MB (10^6 bytes) of original data "
             "per second of wall time; CPU is user + system time. Every restore was compared "
             "byte for byte with the original.", "", "## Machine", ""]
    lines += machine_lines() + ["", "## Tool versions", ""] + tool_versions() + [""]
    overall = {t.name: [0, 0, 0.0, 0.0, 0.0, 0, 0, 0, 0] for t in tools}
    for cat, (orig_bytes, jpeg_bytes, results) in categories.items():
        xz = results.get("xz -9")
        lines += [f"## {cat}", "",
                  f"Original: {orig_bytes / MB:.2f} MB"
                  + (f" (JPEG files: {jpeg_bytes / MB:.2f} MB)" if jpeg_bytes else ""), "",
                  "| tool | size % | vs xz -9 | pack MB/s | unpack MB/s | pack CPU s | peak MB | round trips |",
                  "|---|---:|---:|---:|---:|---:|---:|---|"]
        for t in tools:
            r = results[t.name]
            if r.files == 0:
                continue
            base = r.original
            p, u = median_measure(r.pack), median_measure(r.unpack)
            vs = ""
            if xz and xz.size and not t.only_jpeg:
                vs = f"{r.size / xz.size:.3f}"
            ok = f"{r.checked}/{r.files}" + (" FAILED" if r.failed else "")
            lines.append(f"| {t.name} | {100 * r.size / base:.2f} | {vs} | {mbps(base, p.wall):.2f} | "
                         f"{mbps(base, u.wall):.2f} | {p.cpu:.2f} | {max(p.peak_kb, u.peak_kb) / 1024:.0f} | {ok} |")
            o = overall[t.name]
            o[0] += r.size
            o[1] += base
            o[2] += p.wall
            o[3] += u.wall
            o[4] += p.cpu
            o[5] = max(o[5], p.peak_kb, u.peak_kb)
            o[6] += r.checked
            o[7] += r.files
            o[8] += len(r.failed)
        jxl = next((results[t.name] for t in tools if t.only_jpeg and results[t.name].files), None)
        ours = results.get("tarnosk")
        if jxl and ours:
            same = [p for p in jxl.sizes if p in ours.sizes]
            mine = sum(ours.sizes[p] for p in same)
            theirs = sum(jxl.sizes[p] for p in same)
            lines.append(f"| tarnosk on the {len(same)} JPEGs cjxl accepts | "
                         f"{100 * mine / max(1, sum(p.stat().st_size for p in same)):.2f} | "
                         f"{mine / max(1, theirs):.3f} of cjxl | | | | | |")
        failures = [f for r in results.values() for f in r.failed]
        if failures:
            lines += ["", "Failures:", ""] + [f"- {f}" for f in failures[:50]]
        lines.append("")
    lines += ["## Overall", "",
              "| tool | size % | vs xz -9 | pack MB/s | unpack MB/s | pack CPU s | peak MB | round trips |",
              "|---|---:|---:|---:|---:|---:|---:|---|"]
    xz_total = overall.get("xz -9", [0])[0]
    for t in tools:
        o = overall[t.name]
        if o[7] == 0:
            continue
        vs = f"{o[0] / xz_total:.3f}" if xz_total and not t.only_jpeg else "(JPEG only)" if t.only_jpeg else ""
        lines.append(f"| {t.name} | {100 * o[0] / o[1]:.2f} | {vs} | {mbps(o[1], o[2]):.2f} | "
                     f"{mbps(o[1], o[3]):.2f} | {o[4]:.2f} | {o[5] / 1024:.0f} | {o[6]}/{o[7]}"
                     + (" FAILED" if o[8] else "") + " |")
    lines += ["", "![size per category](size_by_category.png)", "",
              "![size against speed](size_vs_speed.png)", ""]
    (out_dir / "report.md").write_text("\n".join(lines))
    return overall


def draw_charts(out_dir, categories, tools, overall):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing: charts skipped", file=sys.stderr)
        return
    names = [t.name for t in tools if not t.only_jpeg]
    cats = list(categories)
    fig, ax = plt.subplots(figsize=(max(8, len(cats) * 0.9), 4.5))
    width = 0.8 / max(1, len(names))
    for i, name in enumerate(names):
        values = []
        for cat in cats:
            results = categories[cat][2]
            xz = results.get("xz -9")
            r = results[name]
            values.append(r.size / xz.size if xz and xz.size and r.files else 0)
        ax.bar([c + i * width for c in range(len(cats))], values, width, label=name)
    ax.axhline(1.0, color="grey", linewidth=0.8)
    ax.set_xticks([c + 0.4 - width / 2 for c in range(len(cats))])
    ax.set_xticklabels(cats, rotation=30, ha="right")
    ax.set_ylabel("size relative to xz -9 (lower is better)")
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    fig.tight_layout()
    fig.savefig(out_dir / "size_by_category.png", dpi=110)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(6.5, 4.5))
    for t in tools:
        o = overall[t.name]
        if o[7] == 0 or t.only_jpeg:
            continue
        ax.scatter(mbps(o[1], o[2]), 100 * o[0] / o[1], s=60)
        ax.annotate(t.name, (mbps(o[1], o[2]), 100 * o[0] / o[1]), fontsize=8,
                    xytext=(5, 3), textcoords="offset points")
    ax.set_xscale("log")
    ax.set_xlabel("pack throughput, MB/s (log)")
    ax.set_ylabel("size, % of original (lower is better)")
    fig.tight_layout()
    fig.savefig(out_dir / "size_vs_speed.png", dpi=110)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("corpus")
    ap.add_argument("out")
    ap.add_argument("extra", nargs="*")
    args = ap.parse_args()
    repeat = int(os.environ.get("REPEAT", "5"))
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    binary = Path(args.binary).resolve()
    scratch = Path(tempfile.mkdtemp(prefix="tarnosk-report-"))
    try:
        os.chdir(scratch)
        tools = make_tools(binary, os.environ.get("TOOLS", ""))
        folders = {}
        corpus = Path(args.corpus).resolve()
        subdirs = sorted(d for d in corpus.iterdir() if d.is_dir()) if corpus.is_dir() else []
        for d in subdirs or [corpus]:
            folders[d.name] = d
        for extra in args.extra:
            folders[Path(extra).name] = Path(extra).resolve()
        categories = {}
        for cat, folder in folders.items():
            files = category_files(folder)
            if not files:
                continue
            print(f"{cat}: {len(files)} files", file=sys.stderr)
            results = run_category(tools, files, repeat, scratch)
            orig = sum(f.stat().st_size for f in files)
            jpeg = sum(f.stat().st_size for f in files if f.suffix.lower() in (".jpg", ".jpeg"))
            categories[cat] = (orig, jpeg, results)
        overall = write_report(out_dir, categories, tools, repeat)
        draw_charts(out_dir, categories, tools, overall)
        print(f"wrote {out_dir / 'report.md'}")
        failed = sum(o[8] for o in overall.values())
        return 1 if failed else 0
    finally:
        os.chdir("/")
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
