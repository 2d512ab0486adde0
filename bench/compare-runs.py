#!/usr/bin/env python3
"""compare-runs.py - compares two vornlzw_bench --json files, before and after
a change to the codec: for each of our rows the median MB/s before and after,
the change, and the ratio to the fastest peer in each run; then whether our
encoder's streams stayed byte-identical (their FNV-1a fingerprints).  Exits
with 1 when a stream changed, so that it can guard an optimisation that must
not change the output.

    python3 bench/compare-runs.py BEFORE.json AFTER.json [--all]

Without --all only the summary per dialect and direction is printed, as
geometric means over the images.  Speeds of two runs on a loaded machine
move by tens of percent; the ratios to the peers, measured in the same run,
are the steadier figure.
"""
import json
import math
import sys


def rows(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for r in data["results"]:
        out[(r["image"], r["group"], r["codec"], r["direction"])] = r
    return data, out


def kind(group):
    if group.startswith("gif"):
        return group.split(" ")[0] + " " + group.split(" ")[1]
    return "tiff pred2" if "pred2" in group else "tiff"


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    show_all = "--all" in argv
    before_data, before = rows(args[0])
    after_data, after = rows(args[1])
    for name, d in (("before", before_data), ("after", after_data)):
        m = d["machine"]
        wa = d.get("work_area_bytes", {})
        print(f"{name}: {m['cpu']}, {m['build_type']}, work area decoder {wa.get('decoder', '?')} / encoder {wa.get('encoder', '?')} bytes")

    acc = {}
    changed, same = [], 0
    if show_all:
        print(f"\n{'image':16} {'group':22} {'codec':18} {'dir':6} {'MB/s before':>11} {'after':>9} {'change':>7} {'x peer before':>13} {'after':>6}")
    for key, a in sorted(after.items()):
        b = before.get(key)
        if b is None or not a["codec"].startswith("ours"):
            continue
        change = a["mbps_median"] / b["mbps_median"] if b["mbps_median"] else float("nan")
        rb, ra = b.get("ratio_vs_fastest_peer"), a.get("ratio_vs_fastest_peer")
        k = (kind(key[1]), key[3])
        s = acc.setdefault(k, [0.0, 0, 0.0, 0.0, 0])
        s[0] += math.log(change)
        s[1] += 1
        if rb and ra:
            s[2] += math.log(rb)
            s[3] += math.log(ra)
            s[4] += 1
        if show_all:
            fb = f"{rb:.2f}" if rb else "-"
            fa = f"{ra:.2f}" if ra else "-"
            print(f"{key[0]:16} {key[1]:22} {key[2]:18} {key[3]:6} {b['mbps_median']:11.1f} {a['mbps_median']:9.1f} "
                  f"{(change - 1) * 100:+6.0f}% {fb:>13} {fa:>6}")
        if "stream_fnv1a" in a and "stream_fnv1a" in b:
            if a["stream_fnv1a"] == b["stream_fnv1a"]:
                same += 1
            else:
                changed.append(key)

    print(f"\n{'dialect':14} {'dir':6} {'speed after/before':>18} {'x peer before':>13} {'x peer after':>12}  (geometric means)")
    for (k, d), s in sorted(acc.items()):
        sp = math.exp(s[0] / s[1])
        pb = math.exp(s[2] / s[4]) if s[4] else float("nan")
        pa = math.exp(s[3] / s[4]) if s[4] else float("nan")
        print(f"{k:14} {d:6} {sp:17.2f}x {pb:12.2f}x {pa:11.2f}x  ({s[1]} rows)")

    print(f"\nencoder streams: {same} identical, {len(changed)} changed")
    for key in changed:
        print("  changed:", " / ".join(key))
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
