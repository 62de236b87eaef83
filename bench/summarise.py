#!/usr/bin/env python3
"""Turns one tree's measurements from bench/run into a markdown section: a table of medians,
peak memory and ratios to each peer, then the targets with a verdict each."""

import argparse
import json

MIB = 1024 * 1024


def medians(path):
    with open(path) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["median"] for r in results}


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


def verdict(ok):
    return "met" if ok else "**missed**"


def main():
    p = argparse.ArgumentParser()
    for name in ("size", "tree", "all", "pinned", "memory", "window", "identical", "rotational",
                 "walk", "report-bytes"):
        p.add_argument("--" + name, default="")
    a = p.parse_args()

    all_cores = medians(a.all)
    two_cores = medians(a.pinned)
    rss = memory(a.memory)
    us = "bramblet"
    walk_bytes, walk_files, walk_folders = (a.walk.split() + ["?"] * 3)[:3]

    print()
    print("## %s tree: %s files, %s folders" % (a.size, walk_files, walk_folders))
    print()
    print("`%s`; its device reports rotational=%s." % (a.tree, a.rotational))
    print()
    print("| tool | all cores (s) | 2 cores (s) | peak memory (MiB) | Bramblet ÷ tool, all "
          "| Bramblet ÷ tool, 2 cores |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in all_cores:
        t_all, t_two = all_cores[name], two_cores.get(name)
        mem = rss.get(name)
        print("| %s | %.3f | %s | %s | %s | %s |" % (
            name, t_all, "%.3f" % t_two if t_two else "-",
            "%.1f" % (mem / MIB) if mem else "-",
            "%.2f" % (all_cores[us] / t_all) if name != us else "",
            "%.2f" % (two_cores[us] / t_two) if name != us and t_two else ""))

    window_seconds = max_gap = None
    if a.window:
        try:
            window_seconds, max_gap = (float(x) for x in a.window.split()[:2])
        except ValueError:
            pass
    print()
    if window_seconds is not None:
        print("Scan as the windows run it (click on \"Change To:\" to the finished drawing): "
              "%.3f s, %.2f × the headless scan; longest wait between two event pumps %.0f ms."
              % (window_seconds, window_seconds / all_cores[us], max_gap * 1000))
    else:
        print("Scan as the windows run it: not measured (bench/window_scan missing or failed).")
    print()
    same_total = a.report_bytes == walk_bytes
    print("Root total of `--report` %s bytes, parallel walk %s bytes (%s). Reports with the "
          "read-ahead on and off identical byte for byte: %s." % (
              a.report_bytes, walk_bytes, "same" if same_total else "**different**", a.identical))
    if a.size != "large":
        return
    print()
    print("| target (large tree) | measured | verdict |")
    print("|---|---:|---|")
    gdu_all, gdu_two = all_cores.get("gdu"), two_cores.get("gdu")
    walk = all_cores.get("parwalk")
    rows = []
    if gdu_all:
        r = all_cores[us] / gdu_all
        rows.append(("all cores: at most 0.4 × gdu", "%.2f ×" % r, verdict(r <= 0.4)))
    if walk:
        r = all_cores[us] / walk
        rows.append(("all cores: at most 1.25 × parwalk", "%.2f ×" % r, verdict(r <= 1.25)))
    if gdu_two:
        r = two_cores[us] / gdu_two
        rows.append(("2 cores: at most 0.5 × gdu", "%.2f ×" % r, verdict(r <= 0.5)))
    if rss.get(us):
        m = rss[us] / MIB
        rows.append(("peak memory at most 60 MiB", "%.1f MiB" % m, verdict(m <= 60)))
    if window_seconds is not None:
        r = window_seconds / all_cores[us]
        rows.append(("windows' scan at most 1.5 × headless", "%.2f ×" % r, verdict(r <= 1.5)))
        rows.append(("no event waits more than 250 ms", "%.0f ms" % (max_gap * 1000),
                     verdict(max_gap <= 0.25)))
    rows.append(("identical with read-ahead on and off", a.identical, verdict(a.identical == "yes")))
    for row in rows:
        print("| %s | %s | %s |" % row)


if __name__ == "__main__":
    main()
