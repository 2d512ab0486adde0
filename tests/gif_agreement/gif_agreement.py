#!/usr/bin/env python3
"""gif_agreement.py - the one GIF behaviour through every interface.

For every GIF of the corpus directories, in the tolerant default and with
strict reading, each leg gives the file's canonical dump and all legs must
give the same one:
  tool        vornlzw gif-frames FILE --json [--strict]
  python      vornlzw.read_gif(data, strict=...) turned into the dump here
  javascript  node wasm/test/gif_dump.mjs FILE [--strict] (decodeGif)
A leg whose side is not available (the module has no read_gif, no node, no
gif_dump.mjs or no vornlzw.wasm) is skipped with a note; the tool leg is
required.  The dump, one JSON object with its keys in this order:
  {"loop": NETSCAPE loop count or null, "width": screen width, "height": ...,
   "frames": [{"left", "top", "width", "height", "delay" (1/100 s),
               "disposal" (0-7), "transparent" (-1: none), "interlaced",
               "truncated", "indices": SHA-256 hex of width*height index
               bytes, top row first, interlacing undone}],
   "warnings": [{"offset": file offset, "message": the reader's text}],
   "error": null, or the reader's message when the file was refused (strict
            reading of a damaged file, a file that is no GIF): frames and
            warnings are then empty, loop/width/height as far as read}
Legs are compared as parsed JSON (spacing and escapes do not matter) after
their form is checked.  With --expected the tool's dumps are also compared
with the ones recorded there (tests/gif_agreement/expected.jsonl; --record
writes it again after a deliberate change of behaviour).

  gif_agreement.py --tool build/default/tools/vornlzw [--python-path DIR]
                   [--node node] [--gif-dump wasm/test/gif_dump.mjs]
                   [--require python,javascript] [--expected FILE [--record]]
                   CORPUS_DIR...
Exit status 0 when every leg run agrees (and every required leg ran), 1
otherwise, with each difference shown.
"""
import argparse
import hashlib
import importlib
import json
import os
import shutil
import subprocess
import sys

KEYS = ["loop", "width", "height", "frames", "warnings", "error"]
FRAME_KEYS = ["left", "top", "width", "height", "delay", "disposal", "transparent", "interlaced", "truncated",
              "indices"]


def form_problem(dump):
    """What is wrong with the form of a dump: keys missing, extra or out of
    order, values of the wrong type.  Empty when it is right."""
    if not isinstance(dump, dict) or list(dump) != KEYS:
        return f"keys {list(dump) if isinstance(dump, dict) else type(dump).__name__}, not {KEYS}"
    for i, f in enumerate(dump["frames"]):
        if list(f) != FRAME_KEYS:
            return f"frame {i}: keys {list(f)}, not {FRAME_KEYS}"
        if not all(type(f[k]) is int for k in FRAME_KEYS[:7]) or not all(type(f[k]) is bool for k in FRAME_KEYS[7:9]):
            return f"frame {i}: a value of the wrong type"
    if any(list(w) != ["offset", "message"] for w in dump["warnings"]):
        return "a warning without exactly offset and message"
    if dump["error"] is not None and dump["frames"]:
        return "frames with an error"
    return ""


def canonical(dump):
    problem = form_problem(dump)
    if problem:
        raise ValueError(problem)
    return json.dumps(dump, separators=(", ", ": "))


# ------------------------------------------------------------ tool leg

def tool_leg(tool):
    def run(path, strict):
        args = [tool, "gif-frames", path, "--json"] + (["--strict"] if strict else [])
        p = subprocess.run(args, capture_output=True, text=True)
        if p.returncode not in (0, 1) or not p.stdout.strip():
            raise RuntimeError(f"{' '.join(args)}: exit {p.returncode}: {p.stderr.strip()}")
        return json.loads(p.stdout)
    return run


# ------------------------------------------------------------ Python leg (hook)
# HOOK: vornlzw.read_gif(data, *, strict=False, composite=False).  Expected
# to return an object or a dict with loop, width, height, frames, warnings
# and error (a refused file gives error set rather than an exception); each
# frame with left, top, delay, disposal, transparent, interlaced, truncated
# and indices (a 2-D uint8 NumPy array, height x width); each warning with
# offset and message (attributes, keys, or an (offset, message) pair).

def field(obj, name, default=None):
    if isinstance(obj, dict):
        return obj.get(name, default)
    return getattr(obj, name, default)


def python_leg(python_path):
    if python_path:
        sys.path.insert(0, python_path)
    # A module built with a sanitizer cannot be loaded into a plain
    # interpreter (it aborts it): try in a child first.
    probe = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import vornlzw",
                            python_path], capture_output=True, text=True)
    if probe.returncode != 0:
        last = (probe.stderr.strip().splitlines() or ["no message"])[-1]
        return None, f"the vornlzw module cannot be loaded here ({last})"
    try:
        vornlzw = importlib.import_module("vornlzw")
    except ImportError as e:
        return None, f"the vornlzw module cannot be imported ({e})"
    if not hasattr(vornlzw, "read_gif"):
        return None, "vornlzw has no read_gif"

    def run(path, strict):
        with open(path, "rb") as f:
            data = f.read()
        try:
            gif = vornlzw.read_gif(data, strict=strict)
        except vornlzw.GifError as refused:  # the screen as far as read comes with it
            return {"loop": refused.loop, "width": refused.width, "height": refused.height, "frames": [],
                    "warnings": [], "error": str(refused)}
        frames = []
        for fr in field(gif, "frames", []):
            indices = field(fr, "indices")
            height, width = indices.shape
            frames.append({
                "left": int(field(fr, "left")), "top": int(field(fr, "top")),
                "width": int(width), "height": int(height),
                "delay": int(field(fr, "delay")), "disposal": int(field(fr, "disposal")),
                "transparent": -1 if field(fr, "transparent") is None else int(field(fr, "transparent")),
                "interlaced": bool(field(fr, "interlaced")), "truncated": bool(field(fr, "truncated")),
                "indices": hashlib.sha256(indices.tobytes()).hexdigest()})
        warnings = []
        for w in field(gif, "warnings", []):
            offset, message = (w if isinstance(w, tuple) else (field(w, "offset"), field(w, "message")))
            warnings.append({"offset": int(offset), "message": str(message)})
        loop = field(gif, "loop")
        error = field(gif, "error")
        return {"loop": None if loop is None else int(loop), "width": int(field(gif, "width")),
                "height": int(field(gif, "height")), "frames": frames, "warnings": warnings,
                "error": None if error is None else str(error)}
    return run, None


# ------------------------------------------------------------ JavaScript leg (hook)
# HOOK: node wasm/test/gif_dump.mjs FILE [--strict] prints the dump itself
# (decodeGif, whose decoding runs in the WebAssembly module).

def javascript_leg(node, gif_dump):
    node = shutil.which(node) if node else None
    if not node:
        return None, "node is not available"
    if not gif_dump or not os.path.exists(gif_dump):
        return None, f"{gif_dump or 'wasm/test/gif_dump.mjs'} does not exist"
    wasm = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(gif_dump))), "lib", "vornlzw.wasm")
    if not os.path.exists(wasm):
        return None, f"{wasm} is not built (wasm/build.sh)"

    def run(path, strict):
        args = [node, gif_dump, path] + (["--strict"] if strict else [])
        p = subprocess.run(args, capture_output=True, text=True)
        if not p.stdout.strip():
            raise RuntimeError(f"{' '.join(args)}: exit {p.returncode}: {p.stderr.strip()}")
        return json.loads(p.stdout)
    return run, None


# ------------------------------------------------------------ the comparison

def corpus_files(dirs):
    files = []
    for d in dirs:
        files += sorted(os.path.join(d, n) for n in os.listdir(d) if n.lower().endswith(".gif"))
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--python-path", default="")
    ap.add_argument("--node", default="node")
    ap.add_argument("--gif-dump", default="")
    ap.add_argument("--require", default="", help="legs that must run: python, javascript")
    ap.add_argument("--expected", default="", help="the tool's recorded dumps (JSON lines) to compare with")
    ap.add_argument("--record", action="store_true", help="write the tool's dumps to --expected instead")
    ap.add_argument("corpus", nargs="+")
    args = ap.parse_args()

    legs = {"tool": tool_leg(args.tool)}
    skipped = {}
    for name, (run, why) in (("python", python_leg(args.python_path)),
                             ("javascript", javascript_leg(args.node, args.gif_dump))):
        if run:
            legs[name] = run
        else:
            skipped[name] = why
    failures = 0
    for name, why in skipped.items():
        required = name in args.require.split(",")
        print(f"{'FAIL' if required else 'SKIP'} {name} leg: {why}")
        failures += required

    files = corpus_files(args.corpus)
    expected, recorded = {}, []
    if args.expected and not args.record:
        with open(args.expected) as f:
            for line in f:
                entry = json.loads(line)
                expected[(entry["file"], entry["strict"])] = canonical(entry["dump"])
    for path in files:
        for strict in (False, True):
            dumps = {}
            for name, run in legs.items():
                try:
                    dumps[name] = canonical(run(path, strict))
                except Exception as e:  # a leg that fails is a difference
                    dumps[name] = f"<{name} failed: {e}>"
            if len(set(dumps.values())) != 1:
                failures += 1
                print(f"DIFFER {os.path.basename(path)} ({'strict' if strict else 'tolerant'}):")
                for name, dump in dumps.items():
                    print(f"  {name}: {dump}")
            elif not dumps["tool"].startswith("{"):
                failures += 1
                print(f"FAIL {os.path.basename(path)}: {dumps['tool']}")
            key = (os.path.basename(path), strict)
            if args.record and dumps["tool"].startswith("{"):
                recorded.append({"file": key[0], "strict": strict, "dump": json.loads(dumps["tool"])})
            elif key in expected and expected[key] != dumps["tool"]:
                failures += 1
                print(f"CHANGED {key[0]} ({'strict' if strict else 'tolerant'}):\n  expected: {expected[key]}\n"
                      f"  tool:     {dumps['tool']}")
    if args.record:
        with open(args.expected, "w") as f:
            for entry in recorded:
                f.write(json.dumps(entry) + "\n")
        print(f"recorded {len(recorded)} dumps in {args.expected}")
    print(f"{len(files)} files x 2 readings, legs {', '.join(legs)}: "
          f"{'all agree' if failures == 0 else f'{failures} failures'}")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
