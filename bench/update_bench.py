#!/usr/bin/env python3
"""The data and the arithmetic of update_bench.sh and range_share_bench.sh.

  make SRC SCALE             the game of version 1 below SRC (folders big_random, big_text, small_a, small_b)
  change SRC                 version 2: 10 small files, 1 MiB inside a 64 MiB stored file, one 16 MiB text file
  share SRC FILES PERCENT    one pack folder SRC/share of FILES random files of 256 KiB (stored); PERCENT of
                             them, spread over the pack, rewritten (0 makes the first version)
  least WWW OLD_MANIFEST NEW_MANIFEST
                             the least bytes an update between the two manifests can fetch: the compressed bytes
                             of the changed entries, the changed 1 MiB chunks of chunked ones, the index files
  damage GAME WWW MANIFEST N deletes N files of the installed game (one of each of the first two packs, the
                             rest spread over the others) and prints the least bytes a repair can fetch: their
                             compressed bytes and the index files
  sent LOG FROM              bytes the server sent for the requests of the access log after line FROM
"""
import json
import os
import random
import sys

MIB = 1 << 20
CHUNK = MIB


def text_file(path, seed, size):
    """Text that deflate shrinks about five times, different for each seed."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += b"%08d %06d the quick brown fox jumps over the lazy dog\n" % (i, seed)
        i += 1
    with open(path, "wb") as f:
        f.write(out[:size])


def make(src, scale):
    rnd = random.Random(7)
    large = max(2, round(8 * scale))
    texts = max(2, round(16 * scale))
    small = max(40, int(20000 * scale))
    for d in ("big_random", "big_text", "small_a", "small_b"):
        os.makedirs(os.path.join(src, d), exist_ok=True)
    for i in range(large):
        with open(os.path.join(src, "big_random", "asset%03d.bin" % i), "wb") as f:
            for _ in range(64):
                f.write(rnd.randbytes(MIB))
    for i in range(texts):
        text_file(os.path.join(src, "big_text", "text%03d.txt" % i), i, 16 * MIB)
    for i in range(small):
        d = "small_a" if i % 2 == 0 else "small_b"
        sub = os.path.join(src, d, "dir%03d" % (i % 200))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%05d.dat" % i), "wb") as f:
            f.write(rnd.randbytes(rnd.randint(2048, 20480)))
    with open(os.path.join(src, "small_a", "main.exe"), "wb") as f:
        f.write(b"#!/bin/true\n")
    for name in ("Cindral.vld", "Main.dll"):
        with open(os.path.join(src, "small_a", name), "wb") as f:
            f.write(b"x")
    print(f"{large} files of 64 MiB (random), {texts} of 16 MiB (text), {small} of 2-20 KiB (random)")


def change(src):
    rnd = random.Random(11)
    for i in range(10):  # five in each small pack
        d = "small_a" if i % 2 == 0 else "small_b"
        path = os.path.join(src, d, "dir%03d" % (i % 200), "f%05d.dat" % i)
        size = os.path.getsize(path)
        with open(path, "wb") as f:
            f.write(rnd.randbytes(size))
    # One megabyte, not on a chunk boundary: it touches two chunks, as a patched asset usually does.
    with open(os.path.join(src, "big_random", "asset000.bin"), "r+b") as f:
        f.seek(10 * MIB + 4096)
        f.write(rnd.randbytes(MIB))
    text_file(os.path.join(src, "big_text", "text000.txt"), 1000, 16 * MIB)


def share(src, files, percent):
    folder = os.path.join(src, "share")
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(percent)
    for i in range(files):
        path = os.path.join(folder, "f%04d.bin" % i)
        # The changed files spread over the pack; a higher share changes the files of a lower one too.
        if os.path.exists(path) and (i * 37) % 100 >= percent:
            continue
        with open(path, "wb") as f:
            f.write(rnd.randbytes(256 * 1024))
    for name in ("main.exe", "Cindral.vld", "Main.dll"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"#!/bin/true\n" if name == "main.exe" else b"x")


def load(path):
    with open(path) as f:
        return json.load(f)


def index_files(www, manifest):
    """The index document of the manifest's version and the pack indexes it names, with their sizes."""
    version = manifest["payload"]["version"]
    doc_path = os.path.join(www, "channels/stable/game/file_indexes", version + ".json")
    doc = load(doc_path)
    total = os.path.getsize(doc_path)
    for ref in doc["payload"]["packs"]:
        total += ref["size"]
    return total


def pack_index(www, sha):
    return load(os.path.join(www, "indexes", sha + ".json"))


def changed_bytes(old, new):
    """Least bytes that make the files of index `old` those of index `new`."""
    before = {e["path"]: e for e in old["entries"]}
    total = 0
    for e in new["entries"]:
        if e["path"].endswith("/"):
            continue
        was = before.get(e["path"])
        if was and was["sha256"] == e["sha256"]:
            continue
        if was and e.get("chunks") and was.get("chunks"):
            for n, h in enumerate(e["chunks"]):
                if n >= len(was["chunks"]) or was["chunks"][n] != h:
                    total += min(CHUNK, e["size"] - n * CHUNK)
            continue
        total += e["compressedSize"]
    return total


def least(www, old_manifest, new_manifest):
    old = {p["name"]: p["sha256"] for p in load(old_manifest)["payload"]["packs"]}
    manifest = load(new_manifest)
    total = index_files(www, manifest)
    print(f"update_bench: the index files of the new version: {total / (1 << 20):.2f} MiB", file=sys.stderr)
    for p in manifest["payload"]["packs"]:
        if old.get(p["name"]) == p["sha256"]:
            continue
        total += changed_bytes(pack_index(www, old[p["name"]]), pack_index(www, p["sha256"]))
    print(total)


def damage(game, www, manifest_path, count):
    manifest = load(manifest_path)
    packs = manifest["payload"]["packs"]
    # One file of each of the first two packs (the large ones), the rest spread evenly over the other packs.
    share = [1, 1] + [0] * (len(packs) - 2)
    for k in range(count - 2):
        share[2 + k % (len(packs) - 2)] += 1
    total = index_files(www, manifest)
    for p, n in zip(packs, share):
        files = [e for e in pack_index(www, p["sha256"])["entries"] if not e["path"].endswith("/")]
        for e in files[:: max(1, len(files) // n)][:n]:
            os.remove(os.path.join(game, p.get("targetDir") or ".", e["path"]))
            total += e["compressedSize"]
    print(total)


def sent(log, start):
    total = 0
    with open(log) as f:
        for n, line in enumerate(f):
            if n >= start:
                total += int(line.split()[3])
    print(total)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "make":
        make(args[0], float(args[1]))
    elif cmd == "change":
        change(args[0])
    elif cmd == "share":
        share(args[0], int(args[1]), int(args[2]))
    elif cmd == "least":
        least(*args)
    elif cmd == "damage":
        damage(args[0], args[1], args[2], int(args[3]))
    elif cmd == "sent":
        sent(args[0], int(args[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
