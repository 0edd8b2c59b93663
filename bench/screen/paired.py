#!/usr/bin/python3
"""The screen's cost beside the bare window, both measured in one run: the
kiosk against the demo's city, the bare window at rest ("bare") and with its
one name sliding 30 px a second ("slide", the naive baseline of a sliding
name), each in a sandbox of its own (tests/isolated --display --net), all
released at the same moment (side.py is each side).

  steady: MINUTES of every process of each side sampled every 10 s
          (smaps_rollup Rss, Pss, Pss_Anon; stat utime + stime with the
          children's), the frames counted from the scene graph's own log
          of every rendered frame, the CPU by thread; a table with ratios
  first:  exec to the first rendered frame, RUNS starts warm and RUNS with
          a new profile, each start of all sides released together; for
          the kiosk where the time goes

Usage: paired.py steady|first N PAVILO BARE_WINDOW TOP [SIDES]
       SIDES: comma-separated, default kiosk,bare,slide"""
import json
import statistics
import subprocess
import sys
import os

HERE = os.path.dirname(os.path.abspath(__file__))


class Runner:
    def __init__(self, name, mode, count, pavilo, bare, top):
        self.name = name
        self.process = subprocess.Popen(
            [os.path.join(top, "tests", "isolated"), "--display", "--net", "/usr/bin/python3",
             os.path.join(HERE, "side.py"), name, mode, str(count), pavilo, bare, top],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.messages = []

    def next(self):
        """The next message of the side: (kind, value)."""
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit("side %s ended early (exit %s)" % (self.name, self.process.wait()))
        kind, _, value = line.partition(" ")
        try:
            message = (kind, json.loads(value))
        except ValueError:
            return self.next()
        self.messages.append(message)
        return message

    def until(self, *kinds):
        while True:
            message = self.next()
            if message[0] in kinds:
                return message

    def release(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()


def release_all(runners):
    """Waits for every side to be ready, then lets all go at once."""
    for runner in runners:
        runner.until("ready")
    for runner in runners:
        runner.release()


def ratio(a, b):
    return "%.2f x" % (a / b) if b else "-"


def table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    for row in [header, ["-" * w for w in widths]] + rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |")
    print()


def steady(runners, minutes):
    release_all(runners)
    results = {}
    for runner in runners:
        samples = []
        while True:
            kind, value = runner.next()
            if kind == "sample":
                samples.append(value)
            elif kind == "done":
                results[runner.name] = (samples, value)
                break
    names = [r.name for r in runners]
    figures = {name: figures_of(*results[name]) for name in names}
    print("== %g minutes, all sides released together" % minutes)
    header = ["figure"] + names + ["%s / %s" % (names[0], n) for n in names[1:]]
    rows = []
    for label, key, form in (
            ("CPU, % of one core, whole run", "cpu_all", "%.1f %%"),
            ("CPU, % of one core, minute 1 to end", "cpu_steady", "%.1f %%"),
            ("frames/s, whole run", "fps_all", "%.2f"),
            ("frames/s, minute 1 to end", "fps_steady", "%.2f"),
            ("most frames in one second", "fps_peak", "%d"),
            ("share of seconds with a frame, minute 1 on", "busy_seconds", "%.2f"),
            ("Rss at end, MiB", "rss", "%.1f"),
            ("Pss at end, MiB", "pss", "%.1f"),
            ("Pss_Anon at end, MiB", "anon", "%.1f"),
            ("Pss_Anon, minute 1 to end, MiB", "anon_growth", "%+.1f")):
        values = [figures[n][key] for n in names]
        rows.append([label] + [form % v for v in values]
                    + ([ratio(values[0], v) for v in values[1:]]
                       if key in ("cpu_all", "cpu_steady", "fps_all", "fps_steady", "pss", "rss",
                                  "anon") else ["" for _ in values[1:]]))
    table(header, rows)
    for name in names:
        f = figures[name]
        print("-- %s: CPU by thread, %% of one core, minute 1 to end (%.0f s)" % (name, f["span"]))
        table(["thread", "CPU"], [[t, "%.1f %%" % v] for t, v in f["threads"] if v >= 0.1])
        print("-- %s: memory by process at the end (MiB; Pss_Anon growth from minute 1)" % name)
        table(["process", "Rss", "Pss", "Pss_Anon", "growth"],
              [[k, "%.1f" % r, "%.1f" % p, "%.1f" % a, "%+.1f" % g]
               for k, r, p, a, g in f["by_process"]])
        if results[name][1].get("forecasts"):
            print("forecasts served: %d\n" % results[name][1]["forecasts"])
        if minutes >= 20:
            memory_curve(name, results[name][0])


def memory_curve(name, samples):
    """A long run's memory by process at minute 1, 10 and every 10 minutes
    after, with the growth from minute 10 on: what must stay flat."""
    def at(minute):
        return min(samples, key=lambda s: abs(s["t"] - 60 * minute))

    last = samples[-1]["t"] / 60
    minutes = [1] + list(range(10, int(last) + 1, 10))
    kinds = sorted({p["kind"] for s in samples for p in s["processes"].values()})

    def total(sample, kind, field):
        return sum(p[field] for p in sample["processes"].values() if p["kind"] == kind) / 1024

    print("-- %s: memory curve, MiB (Rss / Pss_Anon) at the minute; growth from minute 10" % name)
    rows = []
    for kind in kinds:
        row = [kind] + ["%.1f / %.1f" % (total(at(m), kind, "Rss"), total(at(m), kind, "Pss_Anon"))
                        for m in minutes]
        ten, end = at(10), samples[-1]
        row.append("%+.1f / %+.1f" % (total(end, kind, "Rss") - total(ten, kind, "Rss"),
                                      total(end, kind, "Pss_Anon") - total(ten, kind, "Pss_Anon")))
        rows.append(row)
    table(["process"] + ["min %d" % m for m in minutes] + ["growth"], rows)


def figures_of(samples, done):
    first, last = samples[0], samples[-1]
    steady_from = next((s for s in samples if s["t"] >= 60), first)
    span = last["t"] - steady_from["t"] or 1
    frames = done["frames"]
    per_second = {}
    for t in frames:
        per_second[int(t)] = per_second.get(int(t), 0) + 1
    seconds = max(1, int(last["t"]))

    def mib(field, sample):
        return sum(p[field] for p in sample["processes"].values()) / 1024

    def by_kind(sample):
        kinds = {}
        for p in sample["processes"].values():
            k = kinds.setdefault(p["kind"], [0, 0, 0])
            k[0] += p["Rss"]
            k[1] += p["Pss"]
            k[2] += p["Pss_Anon"]
        return kinds

    end_kinds, start_kinds = by_kind(last), by_kind(steady_from)
    before = steady_from.get("threads", {})
    after = last.get("threads", {})
    threads = sorted(((t, 100 * (v - before.get(t, 0.0)) / span) for t, v in after.items()),
                     key=lambda item: -item[1])
    return {
        "cpu_all": 100 * (last["cpu"] - first["cpu"]) / (last["t"] - first["t"] or 1),
        "cpu_steady": 100 * (last["cpu"] - steady_from["cpu"]) / span,
        "fps_all": len(frames) / (last["t"] or 1),
        "fps_steady": len([t for t in frames if t >= steady_from["t"]]) / span,
        "fps_peak": max(per_second.values()) if per_second else 0,
        "busy_seconds": len([s for s in per_second if s >= 60]) / max(1, seconds - 60),
        "rss": mib("Rss", last), "pss": mib("Pss", last), "anon": mib("Pss_Anon", last),
        "anon_growth": mib("Pss_Anon", last) - mib("Pss_Anon", steady_from),
        "threads": threads, "span": span,
        "by_process": [(k, v[0] / 1024, v[1] / 1024, v[2] / 1024,
                        (v[2] - start_kinds.get(k, [0, 0, 0])[2]) / 1024)
                       for k, v in sorted(end_kinds.items())],
    }


def first(runners, runs):
    starts = {r.name: [] for r in runners}
    for _ in range(1 + 2 * runs):
        release_all(runners)
        for runner in runners:
            starts[runner.name].append(runner.until("start")[1])
    names = [r.name for r in runners]

    def median(name, label, key):
        values = [s[key] for s in starts[name] if s["label"] == label and key in s]
        return statistics.median(values) if values else float("nan")

    print("== exec to the first rendered frame, median of %d starts each, all sides "
          "released together" % runs)
    header = ["profile"] + names + ["%s / %s" % (names[0], n) for n in names[1:]]
    rows = []
    for label in ("warm", "new"):
        values = [median(n, label, "first_frame") for n in names]
        rows.append([label] + ["%.2f s" % v for v in values]
                    + [ratio(values[0], v) for v in values[1:]])
    table(header, rows)
    print("-- where the time goes (seconds after exec, medians)")
    keys = ("web_engine_start", "first_frame", "page_navigation", "page_loaded", "first_forecast")
    rows = []
    for name in names:
        for label in ("warm", "new"):
            rows.append(["%s, %s" % (name, label)]
                        + ["%.2f" % median(name, label, k) for k in keys])
    table(["side"] + list(keys), rows)
    for name in names:
        print("%s starts: %s" % (name, " ".join(
            "%s=%.2f" % (s["label"], s.get("first_frame", float("nan"))) for s in starts[name])))


def main():
    mode, count = sys.argv[1:3]
    pavilo, bare, top = (os.path.abspath(p) for p in sys.argv[3:6])
    names = (sys.argv[6] if len(sys.argv) > 6 else "kiosk,bare,slide").split(",")
    runners = [Runner(n, mode, count, pavilo, bare, top) for n in names]
    try:
        if mode == "steady":
            steady(runners, float(count))
        else:
            first(runners, int(count))
    finally:
        for runner in runners:
            runner.process.stdin.close()
            runner.process.wait()


if __name__ == "__main__":
    main()
