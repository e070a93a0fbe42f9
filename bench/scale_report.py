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
    grids = []
    for r in rows:
        if r["grid"] not in grids:
            grids.append(r["grid"])
    info = {g: next(r for r in rows if r["grid"] == g) for g in grids}
    all_threads = m.get("cores", "?")

    def runs(g, prog, n, t):
        return [r for r in rows if r["grid"] == g and r["program"] == prog and r["N"] == n
                and r["threads"] == t]

    def wall(g, prog, n, t):
        return median([fnum(r["wall_s"]) for r in runs(g, prog, n, t) if r["status"] == "ok"])

    def status(g, prog, n, t):
        rs = runs(g, prog, n, t)
        if not rs:
            return "not run"
        bad = [r["status"] for r in rs if r["status"] != "ok"]
        if bad and len(bad) == len(rs):
            return "skipped (memory)" if bad[0] == "memory" else bad[0]
        return None

    def rss(g, prog, n, t):
        xs = [fnum(r["rss_kb"]) for r in runs(g, prog, n, t) if r["status"] == "ok"]
        xs = [x for x in xs if x is not None]
        return max(xs) * 1024 if xs else None

    def per_node_ns(g, prog, n, t):
        w = wall(g, prog, n, t)
        return None if w is None else w / float(info[g]["ocean"]) * 1e9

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
      "wall time / nodes below sea level. Threads: `QEL_THREADS`." % (
          m.get("epicentre", "?"), m.get("repeat", "?")))
    p("")
    p("## Wall time and memory")
    p("")
    p("| grid | nodes | ocean | run | threads | wall s | peak RSS MiB | bytes / node | ns / ocean node |")
    p("|---|---|---|---|---|---|---|---|---|")
    configs = [("qel", "8", "1"), ("qel", "8", all_threads), ("qel", "64", "1"),
               ("qel", "64", all_threads), ("fmm", "-", "1")]
    for g in grids:
        for prog, n, t in configs:
            name = "scikit-fmm order 2" if prog == "fmm" else "qel -N%s" % n
            st = status(g, prog, n, t)
            if st == "not run" and prog == "fmm" and g == "30s":
                st = "not run: needs about 50 GB"
            if st:
                p("| %s | %d | %d | %s | %s | %s | | | |" % (
                    SPACING.get(g, g), int(info[g]["nodes"]), int(info[g]["ocean"]), name,
                    t if prog == "qel" else "1", st))
                continue
            ws = [fnum(r["wall_s"]) for r in runs(g, prog, n, t) if r["status"] == "ok"]
            peak = rss(g, prog, n, t)
            p("| %s | %d | %d | %s | %s | %s%s | %s | %s | %s |" % (
                SPACING.get(g, g), int(info[g]["nodes"]), int(info[g]["ocean"]), name,
                t if prog == "qel" else "1", s(median(ws)), spread(ws),
                s(peak / MIB if peak else None, 0),
                s(peak / float(info[g]["nodes"]) if peak else None, 1),
                s(per_node_ns(g, prog, n, t), 0)))
    p("")
    p("qel's memory bound: 14 bytes per node + 64 MiB.")
    p("")
    # Runs made by hand beside the suite say so in notes.md of the same directory.
    notes = os.path.join(last, "notes.md")
    if os.path.exists(notes):
        with open(notes) as f:
            p(f.read().strip())
        p("")

    base = grids[0] if grids else None
    p("## Cost per ocean node against the %s grid" % SPACING.get(base, base))
    p("")
    p("![cost per ocean node](scale-cost.png)")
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

    curve = sorted({int(r["threads"]) for r in rows if r["program"] == "qel" and r["N"] == "64"})
    p("## Threads, -N64")
    p("")
    p("| grid | " + " | ".join("%d" % t for t in curve) + " |")
    p("|---|" + "---|" * len(curve))
    for g in grids:
        one = wall(g, "qel", "64", "1")
        cells = []
        for t in curve:
            w = wall(g, "qel", "64", str(t))
            cells.append("—" if w is None else
                         "%.1f s (%.2f×)" % (w, one / w) if one else "%.1f s" % w)
        p("| %s | %s |" % (SPACING.get(g, g), " | ".join(cells)))
    p("")
    p("Speed-up against one thread in brackets.")
    p("")

    p("## Targets")
    p("")
    p("| target | measured | met |")
    p("|---|---|---|")

    def target(text, value, ok, digits=2):
        p("| %s | %s | %s |" % (text, s(value, digits), "—" if value is None else ("yes" if ok(value) else "no")))

    def ratio(a, b):
        return None if a is None or b is None else a / b

    if "5m" in grids:
        target("5′, one thread: qel -N64 / scikit-fmm wall ≤ 0.5",
               ratio(wall("5m", "qel", "64", "1"), wall("5m", "fmm", "-", "1")), lambda v: v <= 0.5)
        target("5′, one thread: qel -N8 / scikit-fmm wall ≤ 0.15",
               ratio(wall("5m", "qel", "8", "1"), wall("5m", "fmm", "-", "1")), lambda v: v <= 0.15)
    if "5m" in grids and "1m" in grids:
        for n in ("8", "64"):
            target("one thread: cost per ocean node 1′ / 5′ ≤ 1.3, -N%s" % n,
                   ratio(per_node_ns("1m", "qel", n, "1"), per_node_ns("5m", "qel", n, "1")),
                   lambda v: v <= 1.3)
    for g, want in (("5m", 3), ("1m", 4)):
        if g in grids:
            target("%s, -N64: one thread / all threads ≥ %d" % (SPACING[g], want),
                   ratio(wall(g, "qel", "64", "1"), wall(g, "qel", "64", all_threads)),
                   lambda v, w=want: v >= w)
    if "30s" in grids:
        w = wall("30s", "qel", "64", all_threads)
        target("30″, -N64, all threads: wall ≤ 180 s", w, lambda v: v <= 180, 0)
        peak = max([x for x in (rss("30s", "qel", "64", t) for t in ("1", all_threads)) if x] or [0])
        n = float(info["30s"]["nodes"])
        target("30″, -N64: peak RSS ≤ 14 bytes per node + 64 MiB (bytes per node)",
               peak / n if peak else None, lambda v: v * n <= 14 * n + 64 * MIB, 1)
    p("")
    print("\n".join(out))

    # The plot: cost per ocean node against ocean nodes, one line per program.
    os.makedirs(plot_dir, exist_ok=True)
    series = []
    for prog, n, label, pen in (("qel", "8", "qel -N8", "1.5p,blue"),
                                ("qel", "64", "qel -N64", "1.5p,red"),
                                ("fmm", "-", "scikit-fmm", "1.5p,black,-")):
        pts = [(float(info[g]["ocean"]), per_node_ns(g, prog, n, "1")) for g in grids]
        pts = [(x, y) for x, y in pts if y is not None]
        if pts:
            fname = "%s%s.txt" % (prog, n if prog == "qel" else "")
            with open(os.path.join(plot_dir, fname), "w") as f:
                for x, y in pts:
                    f.write("%g %g\n" % (x, y))
            series.append((fname, label, pen))
    with open(os.path.join(plot_dir, "series.txt"), "w") as f:
        for fname, label, pen in series:
            f.write("%s\t%s\t%s\n" % (fname, label, pen))
    if not series:
        return
    ys = [y for fname, _, _ in series for y in
          (float(line.split()[1]) for line in open(os.path.join(plot_dir, fname)))]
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
        f.write("gmt end\n")


if __name__ == "__main__":
    main()
