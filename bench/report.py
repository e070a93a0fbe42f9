#!/usr/bin/python3
"""Turns the raw measurements of bench/run (one directory) into results.md."""
import csv
import os
import re
import statistics
import sys

MIB = 1024 * 1024
GRID_NAMES = {
    "etopo5": "global 5 arc-minutes",
    "etopo2": "global 2 arc-minutes",
}


def fnum(x):
    try:
        return float(x)
    except (TypeError, ValueError):
        return None


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def s(x, digits=2):
    return "—" if x is None else "%.*f" % (digits, x)


def big(x):
    if x is None:
        return "—"
    for unit, div in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if x >= div:
            return "%.2f %s" % (x / div, unit)
    return "%.0f" % x


def read_kv(path):
    kv = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    kv[k] = v
    return kv


# Progress lines in the order they appear; a phase runs from one to the next.
MARKERS = [
    ("calc", "qel_client: Calculate qel grid."),
    ("slow", "QEL: Calculate slowness."),
    ("offs", "QEL: Initialize various offsets."),
    ("solve", "QEL: Calculate qel."),
    ("write", "qel_client: Write qel grid."),
]
PHASES = [
    ("reading", "start", "calc", "process start, options, grid load"),
    ("set-up", "calc", "slow", "parameter checks, workspace, epicentre"),
    ("slowness", "slow", "offs", "depth to slowness"),
    ("offsets", "offs", "solve", "stencils, path masks, distances"),
    ("solver", "solve", "solved", "propagation loop"),
    ("finishing", "solved", "write", "normalisation, release"),
    ("writing", "write", "end", "grid written, process exit"),
]


def read_phases(path):
    t = {}
    if not os.path.exists(path):
        return None
    with open(path, errors="replace") as f:
        for line in f:
            stamp, _, text = line.rstrip("\n").partition("\t")
            stamp = fnum(stamp)
            # Progress updates end in a carriage return: the last one counts.
            text = text.split("\r")[-1].strip()
            if text == "<start>":
                t["start"] = stamp
            elif text == "<end>":
                t["end"] = stamp
            elif text.startswith("QEL: Completed") and text.endswith("%."):
                t.setdefault("solved", stamp)
            else:
                for key, msg in MARKERS:
                    if text.startswith(msg):
                        t.setdefault(key, stamp)
    if "solved" not in t and "write" in t:
        t["solved"] = t["write"]
    out = {}
    for name, a, b, _ in PHASES:
        out[name] = t[b] - t[a] if a in t and b in t else None
    out["total"] = t["end"] - t["start"] if "start" in t and "end" in t else None
    out["compute"] = t["write"] - t["calc"] if "calc" in t and "write" in t else None
    return out


def read_perf(path):
    """Shares of samples by function from a perf report excerpt."""
    out = []
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            for line in f:
                parts = line.split()
                if parts and parts[0].endswith("%"):
                    rest = line.split("] ", 1)[1] if "] " in line else parts[-1]
                    name = re.split(r"\s{2,}", rest.strip())[0]
                    out.append((name, fnum(parts[0][:-1])))
    return out


def main():
    d = sys.argv[1]
    m = read_kv(os.path.join(d, "machine.txt"))
    with open(os.path.join(d, "raw.tsv")) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for r in rows:
        for k in ("wall_s", "compute_s", "read_s", "prep_s", "write_s", "import_s"):
            r[k] = fnum(r[k])
        r["rss_kb"] = fnum(r["rss_kb"])
        r["seq"] = int(r["seq"])

    grids = []
    for r in rows:
        if r["grid"] not in grids:
            grids.append(r["grid"])
    fmm_info = {g: read_kv(os.path.join(d, "fmm-%s.txt" % g)) for g in grids}
    grid_nodes = {}
    for r in rows:
        if r["grid_nodes"]:
            grid_nodes[r["grid"]] = int(r["grid_nodes"])
    ocean = {g: fnum(fmm_info[g].get("ocean")) for g in grids}

    def ok(r):
        return r["status"] == "ok"

    qel_nodes = []
    for r in rows:
        if r["program"] == "qel" and ok(r) and int(r["nodes"]) not in qel_nodes:
            qel_nodes.append(int(r["nodes"]))
    qel_nodes.sort()

    def runs(g, prog, n=None):
        return [r for r in rows if r["grid"] == g and r["program"] == prog and ok(r)
                and (n is None or r["nodes"] == str(n))]

    def partner(q):
        same = [r for r in runs(q["grid"], "fmm") if r["round"] == q["round"]]
        after = [r for r in same if r["seq"] > q["seq"]]
        if after:
            return min(after, key=lambda r: r["seq"])
        before = [r for r in same if r["seq"] < q["seq"]]
        return max(before, key=lambda r: r["seq"]) if before else None

    phases = {}
    for g in grids:
        for n in qel_nodes:
            phases[(g, n)] = read_phases(os.path.join(d, "phases-%s-N%d.log" % (g, n)))

    summary = {}  # (grid, program, n) -> dict
    for g in grids:
        f = runs(g, "fmm")
        if f:
            summary[(g, "fmm", None)] = dict(
                wall=median([r["wall_s"] for r in f]),
                compute=median([r["compute_s"] for r in f]),
                rss=median([r["rss_kb"] for r in f]),
                rss_max=max(r["rss_kb"] for r in f),
                count=len(f))
        for n in qel_nodes:
            q = runs(g, "qel", n)
            if not q:
                continue
            ratios = []
            for r in q:
                p = partner(r)
                if p and p["wall_s"]:
                    ratios.append(r["wall_s"] / p["wall_s"])
            ph = phases.get((g, n)) or {}
            summary[(g, "qel", n)] = dict(
                wall=median([r["wall_s"] for r in q]),
                compute=ph.get("compute"),
                rss=median([r["rss_kb"] for r in q]),
                rss_max=max(r["rss_kb"] for r in q),
                ratio=median(ratios),
                count=len(q))

    w = []
    p = w.append
    p("# Benchmark: qel_client against fast marching")
    p("")
    p("Made by `bench/run`%s on %s." % (" --quick" if m.get("quick") == "1" else "", m.get("date", "?")))
    p("")
    p("Finer grids (to 30 arc-seconds) and threads: `bench/run --scale`, in [scale.md](scale.md) with the plot [scale-cost.png](scale-cost.png).")
    p("")
    p("| machine | |")
    p("|---|---|")
    p("| CPU | %s |" % m.get("cpu", "?"))
    p("| cores | %s |" % m.get("cores", "?"))
    p("| memory | %s |" % m.get("memory", "?"))
    p("| system | %s |" % m.get("kernel", "?"))
    p("| compiler | %s (Release, 64-bit) |" % m.get("compiler", "?"))
    p("| fast marching | %s |" % m.get("fmm", "?"))
    tree = "commit %s" % m.get("commit", "?")
    if m.get("uncommitted"):
        tree += ", with uncommitted changes in " + ", ".join(
            "`%s`" % f for f in m["uncommitted"].split())
    p("| qel tree | %s |" % tree)
    if m.get("load_start"):
        p("| load average (1, 5, 15 min) | %s at the start, %s at the end |" % (
            m["load_start"], m.get("load_end", "?")))
    p("")
    p("Epicentre %s (Tōhoku), every run single-threaded and one at a time. "
      "Each figure is the median of %s run(s) per configuration; qel and fast "
      "marching runs alternate, so the ratio compares runs made side by side."
      % (m.get("epicentre", "?"), m.get("repeat", "?")))
    p("")
    if m.get("qel_note"):
        p("**qel_client: %s.**" % m["qel_note"])
        p("")
    fails = os.path.join(d, "qel_failures.txt")
    if os.path.exists(fails):
        with open(fails, errors="replace") as f:
            text = f.read().strip()
        p("**qel_client did not compute on every grid.** What it said:")
        p("")
        p("```")
        p(text[:3000])
        p("```")
        p("")

    p("## Grids")
    p("")
    p("| grid | what | nodes | ocean nodes | fast-marching spacing (m, N-S × E-W) |")
    p("|---|---|---|---|---|")
    for g in grids:
        fi = fmm_info[g]
        dims = "%s × %s" % (fi.get("nx", "?"), fi.get("ny", "?"))
        p("| %s | %s, %s | %s | %s | %s × %s%s |" % (
            g, GRID_NAMES.get(g, "given grid"), dims, big(grid_nodes.get(g)), big(ocean[g]),
            fi.get("dy_m", "?"), fi.get("dx_m", "?"),
            ", periodic in longitude" if fi.get("periodic") == "1" else ""))
    p("")

    p("## Results")
    p("")
    p("Wall: the whole process, from start to exit. Computation: qel_calc_traveltimes "
      "for qel (from the stamped -VL run), the travel_time call for fast marching. "
      "Ocean nodes per second are per second of computation. qel / fmm: the median "
      "of the ratios of each qel run to the fast-marching run next to it (wall), and "
      "the ratio of the computation times.")
    p("")
    p("| grid | program | wall s | computation s | peak RSS MiB | ocean nodes/s | qel / fmm wall | qel / fmm computation |")
    p("|---|---|---|---|---|---|---|---|")
    for g in grids:
        fs = summary.get((g, "fmm", None))
        if fs:
            p("| %s | scikit-fmm order 2 | %s | %s | %s | %s | | |" % (
                g, s(fs["wall"]), s(fs["compute"]), s(fs["rss"] / 1024, 0),
                big(ocean[g] / fs["compute"]) if ocean[g] and fs["compute"] else "—"))
        for n in qel_nodes:
            q = summary.get((g, "qel", n))
            if not q:
                continue
            comp = q["compute"]
            cratio = comp / fs["compute"] if fs and comp and fs["compute"] else None
            p("| %s | qel -N%d | %s | %s | %s | %s | %s | %s |" % (
                g, n, s(q["wall"]), s(comp), s(q["rss"] / 1024, 0),
                big(ocean[g] / comp) if ocean[g] and comp else "—",
                s(q["ratio"]), s(cratio)))
    p("")

    scaled = [(a, b) for a, b in (("etopo5", "etopo2"),) if a in grids and b in grids]
    for a, b in scaled:
        p("### From 5 to 2 arc-minutes (%.2f× the nodes)" % (grid_nodes[b] / grid_nodes[a]))
        p("")
        p("| program | 5′ wall s | 2′ wall s | factor |")
        p("|---|---|---|---|")
        keys = [("fmm", None, "scikit-fmm")] + [("qel", n, "qel -N%d" % n) for n in qel_nodes]
        for prog, n, name in keys:
            x, y = summary.get((a, prog, n)), summary.get((b, prog, n))
            if x and y:
                p("| %s | %s | %s | %s |" % (name, s(x["wall"]), s(y["wall"]), s(y["wall"] / x["wall"])))
        p("")

    p("## Where the time goes")
    p("")
    p("qel: one run per configuration with `-VL`, its standard error stamped line by line "
      "as it arrives; a phase runs from one progress line to the next (reading: from the "
      "process start to \"Calculate qel grid.\"; solver: from \"Calculate qel.\" to the "
      "closing \"Completed\" line; writing: from \"Write qel grid.\" to the exit). "
      "Seconds.")
    p("")
    any_phase = False
    for g in grids:
        lines = []
        for n in qel_nodes:
            ph = phases.get((g, n))
            if not ph:
                continue
            lines.append("| qel -N%d | %s | %s |" % (
                n, " | ".join(s(ph[name]) for name, _, _, _ in PHASES), s(ph["total"])))
        if lines:
            any_phase = True
            p("**%s**" % g)
            p("")
            p("| run | %s | total |" % " | ".join(name for name, _, _, _ in PHASES))
            p("|---|%s---|" % ("---|" * len(PHASES)))
            w.extend(lines)
            p("")
    if any_phase:
        p("Phases: " + "; ".join("%s — %s" % (name, what) for name, _, _, what in PHASES) + ".")
        p("")
    else:
        p("No qel phase runs (qel_client did not compute).")
        p("")
    for g in grids:
        prof = {n: read_perf(os.path.join(d, "perf-%s-N%d.txt" % (g, n))) for n in qel_nodes}
        prof = {n: v for n, v in prof.items() if v}
        if not prof:
            continue
        names = []
        for v in prof.values():
            for name, _ in v:
                if name not in names:
                    names.append(name)
        p("Inside a qel run on %s, by function (perf, share of the samples):" % g)
        p("")
        p("| function | %s |" % " | ".join("-N%d" % n for n in prof))
        p("|---|%s" % ("---|" * len(prof)))
        for name in names:
            cells = []
            for n in prof:
                share = dict(prof[n]).get(name)
                cells.append("—" if share is None else "%.1f %%" % share)
            p("| `%s` | %s |" % (name, " | ".join(cells)))
        p("")
    p("Fast marching (medians, seconds): the interpreter with numpy and scikit-fmm, "
      "reading the grid, building speed and mask, travel_time, writing the hours grid.")
    p("")
    p("| grid | start-up + imports | reading | speed and mask | travel_time | writing | whole process |")
    p("|---|---|---|---|---|---|---|")
    for g in grids:
        f = runs(g, "fmm")
        if f:
            p("| %s | %s | %s | %s | %s | %s | %s |" % (
                g, s(median([r["import_s"] for r in f])), s(median([r["read_s"] for r in f])),
                s(median([r["prep_s"] for r in f])), s(median([r["compute_s"] for r in f])),
                s(median([r["write_s"] for r in f])), s(median([r["wall_s"] for r in f]))))
    p("")

    p("## Memory")
    p("")
    p("Budget for qel: peak resident set size ≤ 14 bytes per grid node + 64 MiB "
      "(largest peak over the timing runs, `/usr/bin/time` Maximum resident set size).")
    p("")
    p("| grid | program | peak RSS MiB | budget MiB | bytes per node | within budget |")
    p("|---|---|---|---|---|---|")
    for g in grids:
        nodes = grid_nodes.get(g)
        budget = (14 * nodes + 64 * MIB) if nodes else None
        for n in qel_nodes:
            q = summary.get((g, "qel", n))
            if not q:
                continue
            rss = q["rss_max"] * 1024
            p("| %s | qel -N%d | %.0f | %.0f | %.1f | %s |" % (
                g, n, rss / MIB, budget / MIB, rss / nodes, "yes" if rss <= budget else "**no**"))
        fs = summary.get((g, "fmm", None))
        if fs and nodes:
            rss = fs["rss_max"] * 1024
            p("| %s | scikit-fmm | %.0f | | %.1f | |" % (g, rss / MIB, rss / nodes))
    p("")

    p("## Targets")
    p("")
    checks = []
    f5 = summary.get(("etopo5", "fmm", None))
    q64 = summary.get(("etopo5", "qel", 64))
    q8 = summary.get(("etopo5", "qel", 8))
    if f5:
        checks.append(("qel -N64 whole-process wall ≤ scikit-fmm's on the 5′ grid (qel / fmm ≤ 1)",
                       q64 and q64["ratio"], lambda r: r <= 1.0))
        checks.append(("qel -N8 at least 3× faster than scikit-fmm on the 5′ grid (qel / fmm ≤ 0.333)",
                       q8 and q8["ratio"], lambda r: r <= 1 / 3))
    if "etopo2" in grids and "etopo5" in grids:
        for n in qel_nodes:
            x, y = summary.get(("etopo5", "qel", n)), summary.get(("etopo2", "qel", n))
            checks.append(("qel -N%d on the 2′ grid at most 8× its 5′ wall time" % n,
                           x and y and y["wall"] / x["wall"], lambda r: r <= 8))
    if not checks:
        p("Not evaluated: the targets refer to the global 5′ and 2′ grids.")
    else:
        p("| target | measured | met |")
        p("|---|---|---|")
        for what, val, test in checks:
            if val is None:
                p("| %s | — | not measured |" % what)
            else:
                p("| %s | %.2f | %s |" % (what, val, "yes" if test(val) else "**no**"))
    p("")

    p("## How fast marching is set up")
    p("")
    p("`bench/fmm.py` (Debian's python3 with scikit-fmm) reads the same grid file, takes "
      "the speed sqrt(g h) with g = 9.7803267715 (1 + 0.0052790414 s² + 0.0000232718 s⁴), "
      "s = sin(latitude), h = −depth, masks every node with depth ≥ 0, sets phi = −1 at "
      "the node nearest the epicentre and 1 elsewhere, and calls "
      "`skfmm.travel_time(phi, speed, dx=[dy, dx], order=2)`, then writes the hours as a "
      "float grid like qel does. scikit-fmm takes one spacing per axis: north-south it is "
      "y_inc in metres, east-west x_inc in metres times the mean of cos(latitude) over "
      "the rows, so its times are only roughly right away from mid-latitudes; the work "
      "per node, which is what is measured, does not depend on it. A grid that spans "
      "360° is marched periodically in longitude (the repeated column at 360° is dropped "
      "for the march and put back for writing). Fast marching's front stops at the poles; qel's "
      "crosses them, which changes little of the work.")
    if "etopo2" in grids:
        p("")
        p("On the 2′ grid one fast-marching run is made per round (after qel -N16), "
          "to keep the benchmark near half an hour; the qel runs of a round are compared "
          "with it.")
    p("")
    p("Raw measurements of this run: `bench/data/%s/` (not committed)." % os.path.basename(os.path.abspath(d)))
    p("")
    sys.stdout.write("\n".join(w) + "\n")


if __name__ == "__main__":
    main()
