#!/usr/bin/python3
"""Turns the measurements of `bench/run --scale` (one directory) into
bench/scale.md on standard output, and writes the data and the GMT script of
the cost plot into a second directory (series.txt, plot.sh)."""
import csv
import os
import sys

# The helpers of the main report, beside this script.
from report import fnum, median, read_kv, s

MIB = 1024 * 1024
SPACING = {"5m": "5′", "2m": "2′", "1m": "1′", "30s": "30″"}
# The plot's legend: GMT's fonts lack the primes.
PLOT_SPACING = {"5m": "5 arc-min", "2m": "2 arc-min", "1m": "1 arc-min", "30s": "30 arc-sec"}


def spread(xs):
    xs = [x for x in xs if x is not None]
    if len(xs) < 2:
        return ""
    return " (%.2f–%.2f)" % (min(xs), max(xs))


def main():
    last, plot_dir = sys.argv[1], sys.argv[2]
    m = read_kv(os.path.join(last, "machine.txt"))
    with open(os.path.join(last, "scale.tsv")) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for r in rows:  # measurements from before the busy column ran idle
        r["load"] = r.get("load") or "idle"
    grids = []
    for r in rows:
        if r["grid"] not in grids:
            grids.append(r["grid"])
    info = {g: next(r for r in rows if r["grid"] == g) for g in grids}
    all_threads = m.get("cores", "?")
    busy = m.get("busy", "0")

    def runs(g, prog, n, t, load="idle"):
        return [r for r in rows if r["grid"] == g and r["program"] == prog and r["N"] == n
                and r["threads"] == t and r["load"] == load]

    def walls(g, prog, n, t, load="idle"):
        xs = [fnum(r["wall_s"]) for r in runs(g, prog, n, t, load) if r["status"] == "ok"]
        return [x for x in xs if x is not None]

    def wall(g, prog, n, t, load="idle"):
        return median(walls(g, prog, n, t, load))

    def status(g, prog, n, t, load="idle"):
        rs = runs(g, prog, n, t, load)
        if not rs:
            return "not run"
        bad = [r["status"] for r in rs if r["status"] != "ok"]
        if bad and len(bad) == len(rs):
            if bad[0] == "timeout":
                return "stopped after %s s" % m.get("limit", "?")
            return "skipped (memory)" if bad[0] == "memory" else bad[0]
        return None

    def rss(g, prog, n, t):
        xs = [fnum(r["rss_kb"]) for r in runs(g, prog, n, t) if r["status"] == "ok"]
        xs = [x for x in xs if x is not None]
        return max(xs) * 1024 if xs else None

    def per_node_ns(g, prog, n, t):
        w = wall(g, prog, n, t)
        return None if w is None else w / float(info[g]["ocean"]) * 1e9

    def ratio(a, b):
        return None if a is None or b is None else a / b

    out = []
    p = out.append
    p("# Scaling: qel_client from 5 arc-minutes to 30 arc-seconds")
    p("")
    p("Made by `bench/run --scale` on %s." % m.get("date", "?"))
    p("")
    p("| machine | |")
    p("|---|---|")
    p("| CPU | %s |" % m.get("cpu", "?"))
    p("| cores | %s |" % all_threads)
    p("| memory | %s |" % m.get("memory", "?"))
    p("| system | %s |" % m.get("kernel", "?"))
    p("| compiler | %s (Release, 64-bit) |" % m.get("compiler", "?"))
    p("| fast marching | %s |" % m.get("fmm", "?"))
    p("| qel tree | commit %s%s |" % (m.get("commit", "?"),
                                     ", with changes in " + m["uncommitted"] if m.get("uncommitted") else ""))
    p("| load average (1, 5, 15 min) | %s at the start, %s at the end |" % (
        m.get("load_start", "?"), m.get("load_end", "?")))
    p("")
    p("Epicentre %s (Tōhoku). Grids: the global 5′ grid and the same resampled with "
      "`gmt grdsample -I<spacing> -R0/360/-90/90 -fg`. Wall: the whole process, start to exit, "
      "median of %s round(s) (min–max in brackets when there are several). Cost per ocean node: "
      "wall time / nodes below sea level. Threads: `QEL_THREADS`; \"default\" leaves it unset, "
      "so that the program chooses. Busy: %s CPU-bound processes run beside, started and "
      "stopped by the benchmark." % (m.get("epicentre", "?"), m.get("repeat", "?"), busy))
    p("")
    p("## Wall time and memory")
    p("")
    p("| grid | nodes | ocean | run | threads | wall s | peak RSS MiB | bytes / node | ns / ocean node |")
    p("|---|---|---|---|---|---|---|---|---|")
    configs = [("qel", "8", "1"), ("qel", "8", all_threads), ("qel", "64", "1"),
               ("qel", "64", all_threads), ("qel", "64", "default"), ("fmm", "-", "1")]
    for g in grids:
        for prog, n, t in configs:
            name = "scikit-fmm order 2" if prog == "fmm" else "qel -N%s" % n
            st = status(g, prog, n, t)
            if st == "not run":
                continue
            if st:
                p("| %s | %d | %d | %s | %s | %s | | | |" % (
                    SPACING.get(g, g), int(info[g]["nodes"]), int(info[g]["ocean"]), name,
                    t if prog == "qel" else "1", st))
                continue
            ws = walls(g, prog, n, t)
            peak = rss(g, prog, n, t)
            p("| %s | %d | %d | %s | %s | %s%s | %s | %s | %s |" % (
                SPACING.get(g, g), int(info[g]["nodes"]), int(info[g]["ocean"]), name,
                t if prog == "qel" else "1", s(median(ws)), spread(ws),
                s(peak / MIB if peak else None, 0),
                s(peak / float(info[g]["nodes"]) if peak else None, 1),
                s(per_node_ns(g, prog, n, t), 0)))
    p("")
    p("qel's memory bound: 14 bytes per node + 64 MiB. Missing rows were not run (`--fmm`, "
      "`--all-only`; fast marching at 30″ would need about 50 GB).")
    p("")

    p("## The default thread count against one thread, idle and busy, -N64")
    p("")
    p("| grid | idle: 1 thread | idle: default | default / 1 | busy: 1 thread | busy: default | default / 1 |")
    p("|---|---|---|---|---|---|---|")
    for g in grids:
        cells = []
        for load in ("idle", "busy"):
            one, dflt = wall(g, "qel", "64", "1", load), wall(g, "qel", "64", "default", load)

            def cell(w, t):
                st = status(g, "qel", "64", t, load)
                return s(w) + " s" if w else "—" if st == "not run" else st or "—"
            cells += [cell(one, "1"), cell(dflt, "default"), s(ratio(dflt, one))]
        if any(c != "—" for c in cells):
            p("| %s | %s |" % (SPACING.get(g, g), " | ".join(cells)))
    p("")
    p("Medians of the runs; the idle default is that of the spread's runs below.")
    p("")

    p("## Spread at the default thread count, -N64, idle")
    p("")
    p("| grid | runs | fastest s | median s | slowest s | slowest / fastest |")
    p("|---|---|---|---|---|---|")
    for g in grids:
        ws = walls(g, "qel", "64", "default")
        if ws:
            p("| %s | %d | %s | %s | %s | %s |" % (SPACING.get(g, g), len(ws), s(min(ws)),
                                                   s(median(ws)), s(max(ws)), s(max(ws) / min(ws))))
    p("")

    # Remarks on this run in notes.md beside its measurements, then the runs
    # made by hand, which stay from one run to the next in bench/scale-notes.md.
    for notes in (os.path.join(last, "notes.md"),
                  os.path.join(os.path.dirname(os.path.abspath(__file__)), "scale-notes.md")):
        if os.path.exists(notes):
            with open(notes) as f:
                p(f.read().strip())
            p("")

    base = grids[0] if grids else None
    p("## Cost per ocean node against the %s grid" % SPACING.get(base, base))
    p("")
    p("![cost per ocean node, and the thread curve](scale-cost.png)")
    p("")
    p("| grid | qel -N8, 1 thread | qel -N64, 1 thread | scikit-fmm |")
    p("|---|---|---|---|")
    for g in grids:
        cells = []
        for prog, n in (("qel", "8"), ("qel", "64"), ("fmm", "-")):
            a, b = per_node_ns(g, prog, n, "1"), per_node_ns(base, prog, n, "1")
            cells.append("—" if a is None or b is None else "%.0f ns, %.2f×" % (a, a / b))
        p("| %s | %s |" % (SPACING.get(g, g), " | ".join(cells)))
    p("")

    def counts(n):
        return sorted({int(r["threads"]) for r in rows if r["program"] == "qel" and r["N"] == n
                       and r["threads"].isdigit() and r["load"] == "idle"})

    p("## Threads, idle")
    p("")
    curve = sorted(set(counts("64")) | set(counts("8")))
    p("| grid | N | " + " | ".join("%d" % t for t in curve) + " |")
    p("|---|---|" + "---|" * len(curve))
    for g in grids:
        for n in ("8", "64"):
            one = wall(g, "qel", n, "1")
            cells = []
            for t in curve:
                w = wall(g, "qel", n, str(t))
                cells.append("—" if w is None else
                             "%.1f s (%.2f×)" % (w, one / w) if one else "%.1f s" % w)
            if any(c != "—" for c in cells):
                p("| %s | -N%s | %s |" % (SPACING.get(g, g), n, " | ".join(cells)))
    p("")
    p("Speed-up against one thread in brackets.")
    p("")

    p("## Targets")
    p("")
    p("| target | measured | met |")
    p("|---|---|---|")

    def target(text, value, ok, digits=2):
        p("| %s | %s | %s |" % (text, s(value, digits), "—" if value is None else ("yes" if ok(value) else "no")))

    for g in grids:
        for load in ("idle", "busy"):
            text = "%s -N64, %s: default thread count / one thread ≤ 1.1" % (SPACING.get(g, g), load)
            one = wall(g, "qel", "64", "1", load)
            v = ratio(wall(g, "qel", "64", "default", load), one)
            if v is not None:
                target(text, v, lambda v: v <= 1.1)
            elif one and status(g, "qel", "64", "default", load) not in (None, "not run"):
                p("| %s | %s | no |" % (text, status(g, "qel", "64", "default", load)))
    for g, want in (("1m", 6), ("5m", 3)):
        if g in grids:
            target("%s -N64, idle: one thread / all threads ≥ %d" % (SPACING[g], want),
                   ratio(wall(g, "qel", "64", "1"), wall(g, "qel", "64", all_threads)),
                   lambda v, w=want: v >= w)
    if "30s" in grids:
        w = wall("30s", "qel", "64", all_threads)
        target("30″ -N64, all threads: wall ≤ 90 s", w, lambda v: v <= 90, 0)
        peak = max([x for x in (rss("30s", "qel", "64", t) for t in ("1", all_threads, "default")) if x] or [0])
        n = float(info["30s"]["nodes"])
        target("30″ -N64: peak RSS ≤ 14 bytes per node + 64 MiB (bytes per node)",
               peak / n if peak else None, lambda v: v * n <= 14 * n + 64 * MIB, 1)
    for g in ("5m", "1m"):
        ws = walls(g, "qel", "64", "default") if g in grids else []
        if len(ws) >= 2:
            target("%s -N64, default thread count, %d runs: slowest / fastest ≤ 1.5" % (SPACING[g], len(ws)),
                   max(ws) / min(ws), lambda v: v <= 1.5)
    if "5m" in grids:
        target("5′ -N8, one thread: qel / scikit-fmm wall ≤ 0.15",
               ratio(wall("5m", "qel", "8", "1"), wall("5m", "fmm", "-", "1")), lambda v: v <= 0.15)
        target("5′ -N64, one thread: qel / scikit-fmm wall ≤ 0.5",
               ratio(wall("5m", "qel", "64", "1"), wall("5m", "fmm", "-", "1")), lambda v: v <= 0.5)
    p("")
    print("\n".join(out))

    # The plot: cost per ocean node against ocean nodes, one line per
    # program; beside it the idle thread curve, speed-up against threads.
    os.makedirs(plot_dir, exist_ok=True)
    series = []
    for prog, n, label, pen in (("qel", "8", "qel -N8", "1.5p,blue"),
                                ("qel", "64", "qel -N64", "1.5p,red"),
                                ("fmm", "-", "scikit-fmm", "1.5p,black,-")):
        pts = [(float(info[g]["ocean"]), per_node_ns(g, prog, n, "1")) for g in grids]
        pts = [(x, y) for x, y in pts if y is not None]
        if pts:
            fname = "%s%s.txt" % (prog, n if prog == "qel" else "")
            write_points(os.path.join(plot_dir, fname), pts)
            series.append((fname, label, pen))
    speedups = []
    pens = {"5m": "red", "2m": "darkgreen", "1m": "blue", "30s": "purple"}
    for g in grids:
        for n, dash in (("64", ""), ("8", ",-")):
            one = wall(g, "qel", n, "1")
            pts = [(t, one / wall(g, "qel", n, str(t))) for t in counts(n)
                   if one and wall(g, "qel", n, str(t))]
            if len(pts) > 2:
                fname = "speedup-%s-N%s.txt" % (g, n)
                write_points(os.path.join(plot_dir, fname), pts)
                speedups.append((fname, "%s -N%s" % (PLOT_SPACING.get(g, g), n),
                                 "1.5p,%s%s" % (pens.get(g, "black"), dash)))
    with open(os.path.join(plot_dir, "series.txt"), "w") as f:
        for fname, label, pen in series + speedups:
            f.write("%s\t%s\t%s\n" % (fname, label, pen))
    if not series:
        return
    ys = [y for fname, _, _ in series for _, y in read_points(os.path.join(plot_dir, fname))]
    xs = [float(info[g]["ocean"]) for g in grids]
    with open(os.path.join(plot_dir, "plot.sh"), "w") as f:
        f.write("set -e\n")
        f.write("gmt begin scale-cost png\n")
        f.write("gmt basemap -JX14cl/9c -R%g/%g/0/%g -Bxa1pf3+l\"ocean nodes\" "
                "-Bya+l\"wall ns per ocean node, one thread\" -BWSne\n" % (
                    min(xs) / 2, max(xs) * 2, max(ys) * 1.2))
        for fname, label, pen in series:
            f.write("gmt plot %s -W%s -l\"%s\"\n" % (fname, pen, label))
            f.write("gmt plot %s -Sc0.2c -G%s\n" % (fname, pen.split(",")[1]))
        f.write("gmt legend -DjTL+o0.2c -F+gwhite+p0.5p\n")
        if speedups:
            tx = [x for fname, _, _ in speedups for x, _ in read_points(os.path.join(plot_dir, fname))]
            ty = [y for fname, _, _ in speedups for _, y in read_points(os.path.join(plot_dir, fname))]
            f.write("gmt basemap -JX12c/9c -R0/%g/0/%g -Bxa2f1+l\"threads\" "
                    "-Bya1f0.5+l\"speed-up against one thread, idle\" -BWSne -X17c\n" % (
                        max(tx) + 1, max(max(ty), 1) * 1.2))
            f.write("printf '0 1\\n%g 1\\n' | gmt plot -W0.5p,gray,.\n" % (max(tx) + 1))
            for fname, label, pen in speedups:
                f.write("gmt plot %s -W%s -l\"%s\"\n" % (fname, pen, label))
                f.write("gmt plot %s -Sc0.2c -G%s\n" % (fname, pen.split(",")[1]))
            f.write("gmt legend -DjTL+o0.2c -F+gwhite+p0.5p\n")
        f.write("gmt end\n")


def write_points(path, pts):
    with open(path, "w") as f:
        for x, y in pts:
            f.write("%g %g\n" % (x, y))


def read_points(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f]


if __name__ == "__main__":
    main()
