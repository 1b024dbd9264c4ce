#!/bin/sh
# Real scenes through two builds of the viewer application: each scene is opened in both, its nodes
# listed at every whole frame of its range, it is saved in eight kinds (LightWave 6.0 and 5.6 scenes,
# dotXSI versions 0 to 2 with keys and with samples), each at its first frame and at a frame in the
# middle of its range, and the save opened again, saved again and opened again, three cycles. Then
# it prints, per scene, the node, face and corner counts in each build, the open's time (fresh
# processes taking turns, median of the rounds' ratios) and the rise of the process's peak resident
# size over the open (the plug-ins' code pages the open touches count too), where the two builds'
# nodes differ, and then once per finding, with the builds and saves it happens in: a save that
# plays other than the scene at a whole frame, loses a node or says something, every saved file
# whose bytes differ between the builds (the files stay in <out>/new and <out>/base, written under
# the same paths, for a diff) and a third save that is not the second again.
#   scripts/real-files.sh <new build> <base build> <out> [rounds] [scene ...]
# Each build is an optimised build folder with the targets viewerapp, Orbix3d, Lwofmt, Xsifmt and
# oxext built. Scenes default to the LightWave and dotXSI files of this repository's tests and the
# LightWave scenes and objects of assimp's test models (/usr/share/assimp/models).
set -eu
[ $# -ge 3 ] || { sed -n '2,16p' "$0"; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$here" "$@" <<'PY'
import glob, os, re, shutil, statistics, struct, subprocess, sys, time

repo, new_build, base_build, out = sys.argv[1:5]
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
chosen = sys.argv[6:]
builds = {"new": os.path.abspath(new_build), "base": os.path.abspath(base_build)}
out = os.path.abspath(out)
assimp = "/usr/share/assimp/models"

KINDS = [("lws60", "lws", ["setopt lws SaveVersion 2"]), ("lws56", "lws", ["setopt lws SaveVersion 1"])]
for version in (0, 1, 2):
    for sampled in (0, 1):
        KINDS.append(("xsi%d%s" % (version, "s" if sampled else "k"), "xsi",
                      ["setopt xsi anim\\enable 1", "setopt xsi anim\\samplerate 1",
                       "setopt xsi SaveAsVersion %d" % version, "setopt xsi anim\\sampleanimation %d" % sampled]))


def scenes():
    if chosen:
        return [os.path.abspath(p) for p in chosen]
    found = sorted(glob.glob(repo + "/plugins/*/tests/data/*.lws") + glob.glob(repo + "/plugins/*/tests/data/*.xsi") +
                   glob.glob(repo + "/tools/viewerapp/tests/data/*.lws") + glob.glob(repo + "/tools/viewerapp/tests/data/*.lwo"))
    found += sorted(glob.glob(assimp + "/LWS/*.lws") + glob.glob(assimp + "/LWS/*.lwo") +
                    glob.glob(assimp + "/LWO/**/*.lwo", recursive=True))
    return found


class App:
    """The viewer application of one build, answering one line per command."""

    def __init__(self, build, folder):
        os.makedirs(folder + "/state", exist_ok=True)
        env = dict(os.environ, CORVANE_REGISTRY_FILE=folder + "/registry", HOME=folder, TMPDIR=folder,
                   XDG_STATE_HOME=folder + "/state")
        self.errors = open(folder + "/stderr", "ab")
        self.proc = subprocess.Popen([build + "/tools/viewerapp/viewerapp", "--engine", build + "/deliverables/Orbix3d.so"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors, env=env,
                                     cwd=folder, text=True, bufsize=1)
        assert self.proc.stdout.readline().startswith("loaded "), "the engine did not load"
        assert self.ask("start wide").startswith("started "), "the engine did not start"
        assert self.ask("frame 160 120").startswith("frame ")

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip("\n")

    def listing(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if not line or line.rstrip("\n") == "end":
                return lines
            lines.append(line.rstrip("\n"))

    def peak_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))

    def close(self):
        self.ask("quit")
        self.proc.wait(30)
        self.errors.close()


def frame_range(path):
    """First frame, last frame and frames a second the file names; (0, 0, 30) when it names none."""
    text = open(path, "rb").read().decode("latin-1")
    if path.lower().endswith(".lws"):
        num = lambda key, default: float(m.group(1)) if (m := re.search(r"^%s\s+(\S+)" % key, text, re.M)) else default
        return int(num("FirstFrame", 0)), int(num("LastFrame", 0)), num("FramesPerSecond", 30)
    m = re.search(r'SI_Scene\s+\S*\s*\{\s*"FRAMES",\s*([-\d.]+),\s*([-\d.]+),\s*([-\d.]+)', text)
    return (int(float(m.group(1))), int(float(m.group(2))), float(m.group(3))) if m else (0, 0, 30)


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def frame_time(frame, rate):
    """A frame's time as the play bar works it out, in single precision: frame / rate."""
    return "%.9g" % single(single(frame) / single(rate))


def nodes_at(app, frames, rate):
    """Per frame, the node lines (the engine's own view camera left out)."""
    shown = []
    for frame in frames:
        app.ask("time " + frame_time(frame, rate))
        shown.append([line for line in app.listing("nodes") if not line.endswith(" default")])
    return shown


def numbers(words):
    out = []
    for w in words:
        try:
            out.append(float(w))
        except ValueError:
            out.append(w)
    return out


def line_difference(a, b):
    """The largest difference of two node lines' numbers; None when their words differ otherwise."""
    x, y = numbers(a.split()), numbers(b.split())
    if len(x) != len(y):
        return None
    worst = 0.0
    for u, v in zip(x, y):
        if isinstance(u, float) and isinstance(v, float):
            worst = max(worst, abs(u - v))
        elif u != v:
            return None
    return worst


def played(lines):
    """What a frame shows of each node, as the round-trip tests compare it: a camera's eye, aim and
    up; a light's place and way; any other node's place and rotation rows; a mesh's point, face and
    corner counts too. A list of (kind, name, numbers) in the scene's order."""
    shown = []
    for line in lines:
        m = re.match(r'node \d+ (\w+) ("(?:[^"\\]|\\.)*") parent -?\d+ world (.*)$', line)
        if not m:
            continue
        kind, name, w = m.group(1), m.group(2), m.group(3).split()
        world = [float(v) for v in w[0:12]]
        after = lambda word, n=3: [float(v) for i in range(len(w)) if w[i] == word for v in w[i + 1:i + 1 + n]]
        if kind == "camera":
            values = after("eye") + after("aim") + after("up")
        elif kind == "light":
            values = world[9:12] + after("dir")
        else:
            values = world[9:12] + world[0:9] + after("points", 1) + after("faces", 1) + after("corners", 1)
        shown.append((kind, name, values))
    return shown


def matched(a, b):
    """Pairs the nodes of two showings: by name where the name is given once in each, else by their
    place among the nodes of their kind. Returns the pairs and the names of a left without a partner."""
    def unique(nodes):
        names = [n for _, n, _ in nodes]
        return {n: v for k, n, v in nodes if n != '""' and names.count(n) == 1}
    ua, ub = unique(a), unique(b)
    by_kind = {}
    for kind, name, values in b:
        by_kind.setdefault(kind, []).append(values)
    pairs, missing, seen = [], [], {}
    for kind, name, values in a:
        place = seen.get(kind, 0)
        seen[kind] = place + 1
        if name in ua and name in ub:
            pairs.append((name, values, ub[name]))
        elif place < len(by_kind.get(kind, [])):
            pairs.append((name + "#" + str(place), values, by_kind[kind][place]))
        else:
            missing.append(name)
    return pairs, missing


def play_difference(want, got, frames):
    """The worst difference of the saved scene from the scene (places relative to their size, at
    least 1) and where; nodes without a partner listed."""
    worst, where, missing = 0.0, "", set()
    for f, (a_lines, b_lines) in enumerate(zip(want, got)):
        pairs, lost = matched(played(a_lines), played(b_lines))
        missing.update(lost)
        for name, values, other in pairs:
            if len(other) != len(values):  # a null saved as an object of no points: its place and rows
                values, other = values[:12], other[:12]
            size = max(1.0, *(abs(v) for v in values[:3]))
            for i, (u, v) in enumerate(zip(values, other)):
                d = abs(u - v) / (size if i < 3 else 1.0)
                if d > worst:
                    worst, where = d, "%s frame %d [%d] %.7g for %.7g" % (name, frames[f], i, v, u)
    return worst, where, sorted(missing)


def counts(lines):
    nodes = len(lines)
    faces = corners = 0
    for line in lines:
        w = line.split()
        if "faces" in w:
            faces += int(w[w.index("faces") + 1])
            corners += int(w[w.index("corners") + 1])
    return nodes, faces, corners


def new_errors(folder, before):
    text = open(folder + "/stderr", "rb").read()
    return text[before:].decode("utf-8", "replace").strip(), len(text)


def run_side(side, source, work):
    """Opens, lists, saves and reopens one scene in one build inside work; returns what it saw."""
    build = builds[side]
    result = {"saves": {}}
    app = App(build, work)
    first, last, rate = frame_range(source)
    name = os.path.basename(source)
    opened = app.ask("open src/" + name)
    result["open"] = opened
    if opened != "result 1":
        app.close()
        return result
    if app.ask("time 1") == "time 0":  # no animation: one frame
        first = last = 0
    frames = list(range(first, last + 1))
    want = nodes_at(app, frames, rate)
    result["frames"], result["nodes"] = frames, want
    middle = frames[len(frames) // 2]
    _, seen = new_errors(work, 0)
    for kind, extension, options in KINDS:
        for at in sorted({first, middle}):
            previous = "src/" + name
            for cycle in (1, 2, 3):
                folder = "saves/%s-at%d/c%d" % (kind, at, cycle)
                os.makedirs(work + "/" + folder)
                entry = result["saves"].setdefault((kind, at, cycle), {})
                app.ask("open " + work + "/src/empty.lwo")  # the same file opened twice reads nothing
                if app.ask("open " + previous) != "result 1":
                    entry["error"] = "reopen failed"
                    break
                for option in options:
                    app.ask(option)
                app.ask("time " + frame_time(at, rate))
                entry["save"] = app.ask("save %s/saved.%s" % (folder, extension))
                entry["said"], seen = new_errors(work, seen)
                previous = "%s/saved.%s" % (folder, extension)
                if entry["save"] != "result 1" or app.ask("open " + previous) != "result 1":
                    entry["error"] = "save or open failed: " + entry["save"]
                    break
                entry["difference"] = play_difference(want, nodes_at(app, frames, rate), frames)
    app.close()
    return result


def timed_opens(source, work):
    """Fresh processes of both builds taking turns: each opens the scene once; seconds of the open
    and the process's peak memory (KiB) over the open, per build."""
    times = {"new": [], "base": []}
    peaks = {"new": [], "base": []}
    for r in range(rounds):
        for side in (("new", "base") if r % 2 == 0 else ("base", "new")):
            app = App(builds[side], work + "/timing-" + side)
            before = app.peak_kib()
            start = time.perf_counter()
            answer = app.ask("open " + source)
            seconds = time.perf_counter() - start
            peaks[side].append(app.peak_kib() - before)
            app.close()
            if answer == "result 1":
                times[side].append(seconds)
    return times, peaks


def copy_source(source, work):
    os.makedirs(work + "/src")
    folder = os.path.dirname(source)
    if source.lower().endswith(".lws"):  # the objects it loads lie beside it
        for f in os.listdir(folder):
            if os.path.isfile(folder + "/" + f):
                shutil.copy(folder + "/" + f, work + "/src/")
    else:
        shutil.copy(source, work + "/src/")
    shutil.copy(repo + "/tools/viewerapp/tests/data/arm.lwo", work + "/src/empty.lwo")


def different_files(a, b):
    out = []
    for root, _, files in os.walk(a):
        for f in files:
            p = os.path.join(root, f)
            rel = os.path.relpath(p, a)
            if rel in ("registry", "stderr") or rel.startswith("state"):
                continue
            q = os.path.join(b, rel)
            if not os.path.exists(q):
                out.append(rel + " (only in new)")
            elif open(p, "rb").read() != open(q, "rb").read():
                out.append(rel)
    return sorted(out)


shutil.rmtree(out, ignore_errors=True)
print("load average at start: %s" % open("/proc/loadavg").read().split()[0])
rows, notes = [], []
for index, source in enumerate(scenes()):
    label = os.path.relpath(source, assimp) if source.startswith(assimp) else os.path.relpath(source, repo)
    work = "%s/work/s%02d" % (out, index)
    seen = {}
    for side in ("base", "new"):  # the same paths in both, so that saved files may be compared byte for byte
        copy_source(source, work)
        seen[side] = run_side(side, source, work)
        os.makedirs("%s/%s" % (out, side), exist_ok=True)
        os.rename(work, "%s/%s/s%02d" % (out, side, index))
    new, base = seen["new"], seen["base"]
    if new["open"] != "result 1" or base["open"] != "result 1":
        rows.append((label, "not opened: new %s, base %s" % (new["open"], base["open"])))
        print("%-60s %s" % rows[-1], flush=True)
        continue
    copy_source(source, work + "-t")
    times, peaks = timed_opens(work + "-t/src/" + os.path.basename(source), work + "-t")
    shutil.rmtree(work + "-t")
    ratios = [b / n for n, b in zip(times["new"], times["base"]) if n > 0]
    nodes, faces, corners = counts(new["nodes"][0])
    base_counts = counts(base["nodes"][0])
    worst_open = 0.0
    for a_lines, b_lines in zip(new["nodes"], base["nodes"]):
        if len(a_lines) != len(b_lines):
            worst_open = None
            break
        for a, b in zip(a_lines, b_lines):
            d = line_difference(a, b)
            if d is None:
                worst_open = None
                break
            worst_open = max(worst_open, d)
        if worst_open is None:
            break
    worst_save = {"new": 0.0, "base": 0.0}
    found = {}  # (what, saying) -> the saves it happened in, per build
    for side in ("new", "base"):
        for (kind, at, cycle), entry in seen[side]["saves"].items():
            where = "%s-at%d c%d" % (kind, at, cycle)
            said = [("said", entry["said"].splitlines()[0][:200] + (" (%d lines)" % len(entry["said"].splitlines())
                                                                     if "\n" in entry["said"] else ""))] if entry.get("said") else []
            if "error" in entry:
                said.append(("failed", entry["error"]))
            else:
                d, worst, missing = entry["difference"]
                worst_save[side] = max(worst_save[side], d)
                if d > 1e-4:
                    said.append(("plays off", "%.3g (%s)" % (d, worst)))
                if missing:
                    said.append(("lost", ", ".join(missing)))
            for item in said:
                found.setdefault(item, {"new": [], "base": []})[side].append(where)
    for (what, saying), sides in found.items():
        same = sorted(sides["new"]) == sorted(sides["base"])
        for side in ("new",) if same else ("new", "base"):
            if sides[side]:
                kinds = sorted({w.split("-at")[0] for w in sides[side]})
                notes.append("%s: %s %s: %s [%s; %d saves: %s]" % (label, "both builds" if same else side + " only",
                                                                   what, saying, ", ".join(kinds), len(sides[side]),
                                                                   " ".join(sorted(sides[side])[:3]) + " ..."))
    differing = different_files("%s/new/s%02d" % (out, index), "%s/base/s%02d" % (out, index))
    by_save = {}
    for f in differing:  # saves/<kind>-at<frame>/c<cycle>/<file>
        parts = f.split("/")
        group = parts[1] + "/" + parts[3] if len(parts) == 4 and parts[0] == "saves" else f
        by_save.setdefault(group, []).append(parts[2] if len(parts) == 4 else "")
    for group, cycles in sorted(by_save.items()):
        notes.append("%s: bytes differ between the builds: new/s%02d/%s (cycles %s)" % (label, index, group, " ".join(cycles)))
    for side in ("new", "base"):  # a save of the save that is not the save again: not settled
        for folder in sorted(glob.glob("%s/%s/s%02d/saves/*" % (out, side, index))):
            for f in sorted(os.listdir(folder + "/c2")) if os.path.isdir(folder + "/c3") else []:
                two, three = folder + "/c2/" + f, folder + "/c3/" + f
                if os.path.exists(three) and open(two, "rb").read() != open(three, "rb").read():
                    notes.append("%s: %s: the third save differs from the second: %s" % (label, side,
                                                                                          os.path.relpath(three, out)))
    rows.append((label, "frames %d nodes %d/%d faces %d/%d corners %d/%d open ms new %.2f base %.2f speed %.2f "
                 "peak KiB new %d base %d open-diff %s save-diff new %.2g base %.2g files-differing %d" % (
                     len(new["frames"]), nodes, base_counts[0], faces, base_counts[1], corners, base_counts[2],
                     1e3 * statistics.median(times["new"]), 1e3 * statistics.median(times["base"]),
                     statistics.median(ratios) if ratios else 0, statistics.median(peaks["new"]),
                     statistics.median(peaks["base"]), "words differ" if worst_open is None else "%.3g" % worst_open,
                     worst_save["new"], worst_save["base"], len(differing))))
    print("%-60s %s" % rows[-1], flush=True)
print("load average at end: %s" % open("/proc/loadavg").read().split()[0])
print("\nnotes:")
for n in notes:
    print(" ", n)
PY
