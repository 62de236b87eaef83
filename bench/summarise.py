#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns one tree's measurements from bench/run into a markdown section: medians and peak memory
per tool, Bramblet's time divided by each peer's, then the targets with a verdict each."""

import argparse
import json
import statistics

MIB = 1024 * 1024
US = "bramblet"
BASELINE = "bramblet, baseline"
PEERS = ["parwalk", "du", "ncdu", "gdu"]


def medians(paths):
    """Median time per command over every run in the hyperfine exports named (comma-separated):
    bench/run runs each tool once per round, so that a machine whose speed drifts slows all the
    tools of a round alike."""
    times = {}
    for path in filter(None, paths.split(",")):
        with open(path) as f:
            for r in json.load(f)["results"]:
                times.setdefault(r["command"], []).extend(r["times"])
    return {name: statistics.median(values) for name, values in times.items()}


def memory(path):
    table = {}
    with open(path) as f:
        for line in f:
            name, _, kib = line.rstrip("\n").partition("\t")
            try:
                table[name] = int(kib) * 1024
            except ValueError:
                table[name] = None
    return table


def windows(text):
    """name=SECONDS,GAP;... as bench/run passes it."""
    table = {}
    for part in filter(None, text.split(";")):
        name, _, values = part.partition("=")
        try:
            seconds, gap = (float(x) for x in values.split(",")[:2])
            table[name] = (seconds, gap)
        except ValueError:
            pass
    return table


def verdict(ok):
    return "met" if ok else "**missed**"


def main():
    p = argparse.ArgumentParser()
    for name in ("size", "tree", "all", "pinned", "memory", "window", "identical", "rotational",
                 "walk", "report-bytes", "load", "cold", "cold-memory", "cold-window",
                 "cold-load"):
        p.add_argument("--" + name, default="")
    a = p.parse_args()

    all_cores = medians(a.all)
    two_cores = medians(a.pinned)
    rss = memory(a.memory)
    window = windows(a.window)
    ours = [name for name in all_cores if name.startswith(US) and "off" not in name]
    walk_bytes, walk_files, walk_folders = (a.walk.split() + ["?"] * 3)[:3]

    print()
    print("## %s tree: %s files, %s folders" % (a.size, walk_files, walk_folders))
    print()
    print("`%s`; its device reports rotational=%s%s." % (
        a.tree, a.rotational,
        " (so Bramblet's read-ahead starts with one reader when its reads go to the disk, and"
        " finds the number that reads fastest from there; one per CPU while the folders come"
        " from the caches, as here)"
        if a.rotational == "1" else ""))
    print()
    if a.load:
        print("Warm rounds; load average (1, 5, 15 min) %s." % a.load)
        print()
    print("| tool | all cores (s) | 2 cores (s) | peak memory (MiB) |")
    print("|---|---:|---:|---:|")
    for name in all_cores:
        t_two, mem = two_cores.get(name), rss.get(name)
        print("| %s | %.3f | %s | %s |" % (name, all_cores[name],
                                          "%.3f" % t_two if t_two else "-",
                                          "%.1f" % (mem / MIB) if mem else "-"))
    print()
    peers = [peer for peer in PEERS if peer in all_cores]
    print("| Bramblet ÷ | " + " | ".join("%s, all | %s, 2 cores" % (p, p) for p in peers) + " |")
    print("|---|" + "---:|" * (2 * len(peers)))
    for name in [n for n in all_cores if n.startswith(US)]:
        cells = []
        for peer in peers:
            cells.append("%.2f" % (all_cores[name] / all_cores[peer]))
            cells.append("%.2f" % (two_cores[name] / two_cores[peer])
                         if name in two_cores and peer in two_cores else "-")
        print("| %s | %s |" % (name, " | ".join(cells)))
    print()
    for name, (seconds, gap) in window.items():
        headless = all_cores.get(name)
        print("Scan as the windows run it (%s; click on \"Change To:\" to the finished drawing): "
              "%.3f s%s; longest wait between two event pumps %.0f ms." % (
                  name, seconds,
                  ", %.2f × the headless scan" % (seconds / headless) if headless else "",
                  gap * 1000))
        print()
    if not window:
        print("Scan as the windows run it: not measured (bench/window_scan missing or failed).")
        print()
    print("Root total of `--report` %s bytes, parallel walk %s bytes (%s). Reports with the "
          "read-ahead on and off identical byte for byte: %s." % (
              a.report_bytes, walk_bytes,
              "same" if a.report_bytes == walk_bytes else "**different**", a.identical))
    if BASELINE in all_cores and US in all_cores:
        print()
        print("This build beside the baseline, in the same rounds: time %.2f × with all cores, %s"
              " on 2 cores; peak memory %s against %s." % (
                  all_cores[US] / all_cores[BASELINE],
                  "%.2f ×" % (two_cores[US] / two_cores[BASELINE])
                  if US in two_cores and BASELINE in two_cores else "-",
                  "%.1f MiB" % (rss[US] / MIB) if rss.get(US) else "-",
                  "%.1f MiB" % (rss[BASELINE] / MIB) if rss.get(BASELINE) else "-"))
    if a.size not in ("large", "deep"):
        if a.cold:
            cold_section(a, ours)
        return
    print()
    print("| target (%s tree) | " % a.size + " | ".join(ours) + " |")
    print("|---|" + "---|" * len(ours))

    def row(label, measure):
        cells = []
        for name in ours:
            value = measure(name)
            cells.append("-" if value is None else "%s, %s" % value)
        print("| %s | %s |" % (label, " | ".join(cells)))

    def ratio(table, peer, limit):
        return lambda name: None if peer not in table or name not in table else (
            "%.2f ×" % (table[name] / table[peer]), verdict(table[name] / table[peer] <= limit))

    row("all cores: at most 0.4 × gdu", ratio(all_cores, "gdu", 0.4))
    row("all cores: at most 1.25 × parwalk", ratio(all_cores, "parwalk", 1.25))
    row("2 cores: at most 0.5 × gdu", ratio(two_cores, "gdu", 0.5))
    row("2 cores: at most 1.2 × parwalk", ratio(two_cores, "parwalk", 1.2))
    row("peak memory at most 50 MiB", lambda name: None if not rss.get(name) else (
        "%.1f MiB" % (rss[name] / MIB), verdict(rss[name] / MIB <= 50)))
    row("windows' scan at most 1.5 × headless", lambda name: None if name not in window else (
        "%.2f ×" % (window[name][0] / all_cores[name]),
        verdict(window[name][0] / all_cores[name] <= 1.5)))
    row("no event waits more than 250 ms", lambda name: None if name not in window else (
        "%.0f ms" % (window[name][1] * 1000), verdict(window[name][1] <= 0.25)))
    row("identical with read-ahead on and off", lambda name: (a.identical,
                                                              verdict(a.identical == "yes")))

    if a.cold:
        cold_section(a, ours)


def cold_section(a, ours):
    """The cold rounds: every run after the kernel's caches were dropped."""
    cold = medians(a.cold)
    rss = memory(a.cold_memory) if a.cold_memory else {}
    window = windows(a.cold_window)
    walk = next((n for n in cold if n.startswith("parwalk") and "64" not in n), None)
    print()
    print("### %s tree, cold cache" % a.size)
    print()
    print("The kernel's caches dropped before every run; load average (1, 5, 15 min) %s." %
          a.cold_load)
    print()
    print("| tool | cold (s) | peak memory, cold (MiB) | Bramblet ÷ tool |")
    print("|---|---:|---:|---:|")
    for name in cold:
        mem = rss.get(name)
        print("| %s | %.3f | %s | %s |" % (
            name, cold[name], "%.1f" % (mem / MIB) if mem else "-",
            "%.2f" % (cold[US] / cold[name]) if US in cold else "-"))
    print()
    for name, (seconds, gap) in window.items():
        print("Scan as the windows run it, cold (%s; click to the finished drawing, median): "
              "%.3f s%s; longest wait between two event pumps %.0f ms." % (
                  name, seconds,
                  ", %.2f × its headless scan" % (seconds / cold[name]) if name in cold else "",
                  gap * 1000))
        print()
    if US in cold and BASELINE in cold:
        print("This build beside the baseline, cold, in the same rounds: time %.2f ×." % (
            cold[US] / cold[BASELINE]))
        print()
    if a.size not in ("large", "deep"):
        return
    names = [n for n in ours if n in cold]
    print("| target (%s tree, cold) | " % a.size + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))

    def row(label, peer, limit):
        if peer not in cold:
            return
        print("| %s | %s |" % (label, " | ".join(
            "%.2f ×, %s" % (cold[n] / cold[peer], verdict(cold[n] / cold[peer] <= limit))
            for n in names)))

    row("at most 0.8 × gdu", "gdu", 0.8)
    if walk:
        row("at most 1.2 × %s" % walk, walk, 1.2)
    print("| peak memory at most 50 MiB | %s |" % " | ".join(
        "%.1f MiB, %s" % (rss[n] / MIB, verdict(rss[n] / MIB <= 50)) if rss.get(n) else "-"
        for n in names))


if __name__ == "__main__":
    main()
