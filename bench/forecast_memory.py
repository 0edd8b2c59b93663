#!/usr/bin/python3
"""Resident memory of Pavilo and its web renderer while the map's vehicle
layer is rebuilt at every 10 s forecast, against the test bed's stand-ins.

Prints one line a minute (kiosk, web engine processes, together, the page's
JavaScript heap and its number of vehicle icons) and the growth from the
first full minute to the end.

Usage: forecast_memory.py PAVILO RECORD_READER TESTBED_DIR [MINUTES]"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "screen"))
import e2e_screen as bed  # noqa: E402


class Args:
    pass


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            children.append(int(entry))
            children.extend(descendants(int(entry)))
    return children


def main():
    bed.ARGS = Args()
    bed.ARGS.pavilo, bed.ARGS.record_reader, bed.ARGS.testbed = sys.argv[1:4]
    minutes = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    transit = bed.StandIn("transit_service.py", "--key", bed.KEY)
    maps = bed.StandIn("map_service.py", "--key", bed.MAP_KEY)
    kiosk = bed.Kiosk(transit, maps)
    page = None
    try:
        page = bed.DevTools(kiosk.debug_port)
        bed.wait_until(lambda: page.evaluate(
            "typeof vehiclesGroup !== 'undefined' && vehiclesGroup.getLayers().length > 0"),
            60, "vehicles on the map")
        samples = []
        for minute in range(minutes + 1):
            if minute:
                time.sleep(60)
            own = rss_kib(kiosk.process.pid)
            web = sum(rss_kib(p) for p in descendants(kiosk.process.pid))
            # Collect first, so that the heap and node counts show what is
            # still referenced, not what waits for the collector.
            page.call("HeapProfiler.collectGarbage")
            heap = page.call("Runtime.getHeapUsage")["usedSize"]
            nodes = page.call("Memory.getDOMCounters")["nodes"]
            icons = page.evaluate("document.querySelectorAll('.vehimg').length")
            samples.append((own, web))
            print("minute %2d: Pavilo %6.1f MiB, web engine %6.1f MiB, together %6.1f MiB, "
                  "page heap %5.2f MiB, DOM nodes %d, vehicle icons %d"
                  % (minute, own / 1024, web / 1024, (own + web) / 1024, heap / 2**20, nodes,
                     icons), flush=True)
        first, last = samples[1] if len(samples) > 1 else samples[0], samples[-1]
        print("growth from minute 1 to minute %d: Pavilo %+.1f MiB, web engine %+.1f MiB"
              % (minutes, (last[0] - first[0]) / 1024, (last[1] - first[1]) / 1024))
        forecasts = len(transit.requests_of("/forecast/"))
        print("forecasts drawn: %d" % forecasts)
    finally:
        if page:
            page.close()
        kiosk.stop()
        transit.stop()
        maps.stop()


if __name__ == "__main__":
    main()
