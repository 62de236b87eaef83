#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Deterministic benchmark trees for the scan benchmarks.

    gen_tree.py [--cache DIR] small|large|deep|chain    prints the tree's path, generating it when
                                                       needed

"small" holds about 100 000 files in 10 000 folders, "large" 1 000 000 files in 100 000 folders,
up to 16 levels below the root. "deep" is a tree of another shape: 1 000 000 entries (60 000
folders, 935 000 files, 5 000 symbolic links) with names about twice as long, up to 40 levels
below the root and most folders far down. "chain" is 100 000 nested folders named "d" with one
file at the bottom, deeper than any path the system can name (made relative to open folders). Files are sparse (ftruncate) so the tree costs inodes, not disk
space; a few are above 4 GB. Some entries are symbolic links (to files, to folders, dangling, one
to the tree's own root), and some names are odd on purpose: spaces, a trailing space, ";", "\\",
bytes that are not UTF-8, a newline, names differing only by letter case.

The tree is built once under the cache folder (default /var/tmp/bramblet-bench, or
$BRAMBLET_BENCH_CACHE) and reused while its stamp matches this generator's version and sizes.
Python's standard library only; every random choice comes from one seeded generator, so the same
version always builds the same tree.
"""

import argparse
import os
import random
import subprocess
import sys

VERSION = 2
SEED = 20240611
MAX_DEPTH = 16
SIZES = {"small": (10_000, 100_000), "large": (100_000, 1_000_000), "deep": (60_000, 935_000)}
DEEP_MAX_DEPTH = 40
DEEP_LINKS = 5_000
CHAIN_DEPTH = 100_000
TEN_YEARS_NS = 10 * 365 * 86400 * 10**9
NOW_NS = 1_717_000_000 * 10**9  # a fixed "now": dates must not depend on the day of generation

# Odd names, each used with a unique number appended (before the trailing space where there is
# one). Bytes, because some are not UTF-8.
ODD_NAMES = [
    b"with space %d",
    b"trailing space %d ",
    b"semi;colon %d",
    b"back\\slash %d",
    b"latin1 \xe9t\xe9 %d",
    b"broken \xff\xfe %d",
    b"new\nline %d",
    b"Case %d",
    b"case %d",
    b"\xe2\x82\xac euro %d",
    b"-dash %d",
    b".hidden %d",
]
EXTENSIONS = [b".txt", b".jpg", b".o", b".log", b".dat", b".so", b".png", b".json", b""]


def stamp_text(size):
    if size == "chain":
        return "bramblet-bench-tree version=%d chain=%d\n" % (VERSION, CHAIN_DEPTH)
    folders, files = SIZES[size]
    return "bramblet-bench-tree version=%d seed=%d folders=%d files=%d\n" % (
        VERSION, SEED, folders, files)


def pick(rng, n):
    """A number in [0, n) from random() alone, stable across Python versions."""
    return min(int(rng.random() * n), n - 1)


def folder_name(rng, index, long_names=False):
    if pick(rng, 300) == 0:
        return ODD_NAMES[pick(rng, len(ODD_NAMES))] % index
    return (b"directory-%07d" if long_names else b"dir%05d") % index


def file_name(rng, index, long_names=False):
    if pick(rng, 500) == 0:
        return ODD_NAMES[pick(rng, len(ODD_NAMES))] % index
    return (b"document-file-%08d%s" if long_names else b"file%06d%s") % (
        index, EXTENSIONS[pick(rng, len(EXTENSIONS))])


def file_size(rng):
    r = rng.random()
    if r < 0.30:
        return pick(rng, 4096)
    if r < 0.80:
        return int(4096 * (256 ** rng.random()))  # 4 KB .. 1 MB, log-uniform
    if r < 0.99:
        return int(2**20 * (100 ** rng.random()))  # 1 MB .. 100 MB
    return int(100 * 2**20 * (20 ** rng.random()))  # 100 MB .. 2 GB


def plan_folders(rng, count, max_depth=MAX_DEPTH, deep=False):
    """Parents and depths of `count` folders; folder 0 is the root. A chain guarantees the full
    depth; a few hub folders collect many sub-folders, the rest attach anywhere (in a deep tree,
    half of them below one of the folders made last, which drives the depth up)."""
    parent = [-1]
    depth = [0]
    for i in range(1, max_depth + 1):  # the chain: each inside the previous
        parent.append(i - 1)
        depth.append(i)
    hubs = max(1, count // 100)
    while len(parent) < count:
        if deep and rng.random() < 0.5:
            p = len(parent) - 1 - pick(rng, min(50, len(parent)))
        elif rng.random() < 0.3:
            p = pick(rng, min(hubs, len(parent)))
        else:
            p = pick(rng, len(parent))
        if depth[p] >= max_depth:
            continue
        parent.append(p)
        depth.append(depth[p] + 1)
    return parent


def generate_chain(target):
    os.mkdir(target)
    fd = os.open(target, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(CHAIN_DEPTH):
            os.mkdir(b"d", dir_fd=fd)
            below = os.open(b"d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
        f = os.open(b"f", os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644, dir_fd=fd)
        os.ftruncate(f, 99)
        os.close(f)
    finally:
        os.close(fd)


def remove_tree(path):
    """rm -rf: a chain is deeper than shutil.rmtree can go."""
    subprocess.run(["rm", "-rf", "--", path], check=True)


def generate(size, target):
    if size == "chain":
        generate_chain(target)
        return
    deep = size == "deep"
    rng = random.Random(SEED + {"small": 0, "large": 1, "deep": 2}[size])
    folder_count, file_count = SIZES[size]
    parent = plan_folders(rng, folder_count, DEEP_MAX_DEPTH if deep else MAX_DEPTH, deep)

    paths = [target]
    for i in range(1, folder_count):
        paths.append(paths[parent[i]] + b"/" + folder_name(rng, i, deep))
    os.mkdir(target)
    for path in paths[1:]:
        os.mkdir(path)

    # A few folders hold thousands of files; most hold a handful.
    crowded = max(1, folder_count // 1000)
    big_files = set(pick(rng, file_count) for _ in range(8))
    files = []
    for i in range(file_count):
        if rng.random() < 0.2:
            folder = pick(rng, crowded) * 997 % folder_count
        else:
            folder = pick(rng, folder_count)
        path = paths[folder] + b"/" + file_name(rng, i, deep)
        length = (4 + pick(rng, 60)) * 2**30 + pick(rng, 2**20) if i in big_files \
            else file_size(rng)
        modified = NOW_NS - pick(rng, TEN_YEARS_NS)
        accessed = modified + pick(rng, NOW_NS - modified + 1)
        fd = os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
        try:
            if length <= 256 and pick(rng, 4) == 0:
                os.write(fd, b"x" * length)  # a few files with real content
            else:
                os.ftruncate(fd, length)
            os.utime(fd, ns=(accessed, modified))
        finally:
            os.close(fd)
        files.append(path)

    # Links are never followed by a walk; each counts as a small file of its own.
    for i in range(DEEP_LINKS if deep else max(4, file_count // 200)):
        home = paths[pick(rng, folder_count)]
        kind = pick(rng, 3)
        if kind == 0:
            target_path = os.path.relpath(files[pick(rng, len(files))], home)
        elif kind == 1:
            target_path = os.path.relpath(paths[pick(rng, folder_count)], home)
        else:
            target_path = b"missing-%d" % i
        link = home + b"/link%05d" % i
        os.symlink(target_path, link)
        os.utime(link, ns=(NOW_NS, NOW_NS - pick(rng, TEN_YEARS_NS)), follow_symlinks=False)
    os.symlink(b".", target + b"/loop to root")
    os.utime(target + b"/loop to root", ns=(NOW_NS, NOW_NS), follow_symlinks=False)

    # Names that differ only by letter case: both are kept and both are counted.
    for i in range(20):
        home = paths[pick(rng, folder_count)]
        for name in (b"Pair%d" % i, b"pair%d" % i):
            os.mkdir(home + b"/" + name)
            with open(home + b"/" + name + b"/inside", "wb") as f:
                f.truncate(1000 + i)
                os.utime(f.fileno(), ns=(NOW_NS, NOW_NS - i * 86400 * 10**9))

    # Folder dates do not enter any total, but keep them fixed as well.
    for path in reversed(paths):
        os.utime(path, ns=(NOW_NS, NOW_NS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("size", choices=sorted(SIZES) + ["chain"])
    parser.add_argument("--cache", default=os.environ.get("BRAMBLET_BENCH_CACHE",
                                                          "/var/tmp/bramblet-bench"))
    args = parser.parse_args()

    home = os.path.join(os.fsencode(args.cache), args.size.encode())
    tree = home + b"/tree"
    stamp = home + b"/stamp"
    wanted = stamp_text(args.size)
    try:
        with open(stamp) as f:
            if f.read() == wanted and os.path.isdir(tree):
                print(os.fsdecode(tree))
                return 0
    except OSError:
        pass

    print("Generating the %s tree in %s (once)..." % (args.size, os.fsdecode(home)),
          file=sys.stderr)
    os.makedirs(home, exist_ok=True)
    if os.path.exists(stamp):
        os.remove(stamp)
    for old in (tree, tree + b".partial"):
        if os.path.lexists(old):
            remove_tree(old)
    generate(args.size, tree + b".partial")
    os.rename(tree + b".partial", tree)
    with open(stamp, "w") as f:
        f.write(wanted)
    print(os.fsdecode(tree))
    return 0


if __name__ == "__main__":
    sys.exit(main())
