#!/usr/bin/python3
"""Memory of Pavilo and each of its web engine processes while the map's
vehicle layer is rebuilt at every 10 s forecast, against the test bed's
stand-ins laid out as the demo's city (the demo's deployment file with the
stand-ins' addresses, the emergency line's registrar and operator as well).

Prints one line a minute: the kiosk's and each web engine process's
resident memory and private anonymous memory (Pss_Anon of smaps_rollup), the
page's JavaScript heap, its DOM node and event listener counts and its
vehicle icons; at the end the growth of each process from the first full
minute, and from minute 10, to the end, then the same figures once more after
a forced garbage collection. Nothing is collected before that: a collection
every minute would hide garbage that the engine itself leaves lying, and the
node count shows such garbage (nodes no longer in the document that the
engine has not freed yet).

Usage: forecast_memory.py PAVILO RECORD_READER TESTBED_DIR [MINUTES]"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "screen"))
import e2e_screen as bed  # noqa: E402
from proc_memory import rollup  # noqa: E402

DEMO_MAP_KEY = "demogr2026"


class Args:
    pass


def rollup_kib(pid):
    """Rss and Pss_Anon of a process, in KiB (zeros when it is gone)."""
    values = rollup(pid, ("Rss", "Pss_Anon"))
    return values["Rss"], values["Pss_Anon"]


def descendants(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        if parent(int(entry)) == pid:
            children.append(int(entry))
            children.extend(descendants(int(entry)))
    return children


def parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def role(pid):
    """The web engine process's --type (renderer, gpu-process, zygote...);
    a renderer forked by the zygote keeps the zygote's command line."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            arguments = cmdline.read().split(b"\0")
    except OSError:
        return "gone"
    if b"--type=zygote" in arguments and role(parent(pid)) == "zygote":
        return "renderer"
    for argument in arguments:
        if argument.startswith(b"--type="):
            kind = argument[7:].decode()
            if kind == "utility":
                for other in arguments:
                    if other.startswith(b"--utility-sub-type="):
                        return other[19:].decode().split(".")[-1]
            return kind
    return os.path.basename(arguments[0].decode(errors="replace"))


def describe(page, figures):
    """One sample: each process's figures, then the page's."""
    heap = page.call("Runtime.getHeapUsage")["usedSize"]
    counters = page.call("Memory.getDOMCounters")
    icons = page.evaluate("document.querySelectorAll('.vehimg').length")
    return "%s | heap %5.2f MiB, DOM nodes %d, listeners %d, vehicle icons %d" % (
        ", ".join("%s rss %.1f anon %.1f" % (name, rss / 1024, anon / 1024)
                  for name, (rss, anon) in figures.items()),
        heap / 2**20, counters["nodes"], counters["jsEventListeners"], icons)


def demo_changes(transit, maps):
    """The demo's deployment file with the stand-ins' addresses."""
    with open(os.path.join(bed.ARGS.testbed, "demo", "Pavilo.json"), encoding="utf-8") as file:
        text = file.read()
    text = text.replace("@TRANSIT_HOST@", transit.host).replace("@MAP_HOST@", maps.host)
    # The speech service is only asked when a passenger speaks: none does here.
    text = text.replace("@SPEECH_HOST@", "")
    return json.loads(text)


def main():
    bed.ARGS = Args()
    bed.ARGS.pavilo, bed.ARGS.record_reader, bed.ARGS.testbed = sys.argv[1:4]
    minutes = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    transit = bed.StandIn("transit_service.py", "--key", bed.KEY)
    maps = bed.StandIn("map_service.py", "--key", DEMO_MAP_KEY)
    changes = demo_changes(transit, maps)
    peer_config = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
    json.dump(changes, peer_config)
    peer_config.close()
    peer = subprocess.Popen([os.path.join(bed.ARGS.testbed, "sip", "peer"), peer_config.name,
                             "answer"], start_new_session=True)
    kiosk = bed.Kiosk(transit, maps, changes)
    page = None
    try:
        page = bed.DevTools(kiosk.debug_port)
        bed.wait_until(lambda: page.evaluate(
            "typeof vehiclesGroup !== 'undefined' && vehiclesGroup.getLayers().length > 0"),
            120, "vehicles on the map")
        samples = []
        start = time.monotonic()
        for minute in range(minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            processes = [("Pavilo", kiosk.process.pid)]
            processes += [(role(p), p) for p in descendants(kiosk.process.pid)]
            figures = {"%s/%d" % (name, pid): rollup_kib(pid) for name, pid in processes}
            samples.append(figures)
            print("minute %3d: %s" % (minute, describe(page, figures)), flush=True)
        for since in (1, 10):
            if since >= len(samples) - 1:
                continue
            first, last = samples[since], samples[-1]
            print("growth from minute %d to minute %d: %s" % (since, minutes, ", ".join(
                "%s rss %+.1f anon %+.1f MiB" % (name, (last[name][0] - first[name][0]) / 1024,
                                                 (last[name][1] - first[name][1]) / 1024)
                for name in first if name in last)))
        print("forecasts drawn: %d" % len(transit.requests_of("/forecast/")))
        page.call("HeapProfiler.collectGarbage")
        time.sleep(5)
        print("after a forced collection: %s" % describe(page, {
            name: rollup_kib(int(name.split("/")[1])) for name in samples[-1]}))
    finally:
        if page:
            page.close()
        kiosk.stop()
        os.killpg(peer.pid, 15)
        peer.wait()
        os.unlink(peer_config.name)
        transit.stop()
        maps.stop()


if __name__ == "__main__":
    main()
