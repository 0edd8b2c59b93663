#!/usr/bin/python3
"""CPU time of the kiosk while an advertisement clip plays, and how soon it
is back at its idle figure after the clip ends: Pavilo (all its threads) and
each kind of its web engine processes, on the real kiosk against the test
bed's transit and map stand-ins.

BOARD "busy" runs the kiosk against the transit stand-in too: its board then
slides the directions too long for their rows all the time, and the screen
is redrawn at every frame the render loop can give. BOARD "quiet" leaves the
transit service out: an empty board, the map alone, a redraw a second for
the clock, so the clip's own cost stands out.

Two clips of SECONDS each (made by testbed/make-clip): 640x360, and one of
the advertisement player's own size. Each has a daily window of a minute of
its own in the kiosk's schedule ("advertisments/schedule.json"), an hour's
interval, so it plays once. The idle figure is measured over the 25 s
before each clip. The clip's start and end are seen on the screen (its
black ground in the middle of the player), its CPU from /proc every 100 ms.

Usage (under tests/isolated --display --net):
    clip_cpu.py PAVILO TESTBED_DIR MAKE_CLIP [SECONDS [busy|quiet]]"""
import os
import statistics
import sys
import threading
import time

import kiosk_window as kw

SAMPLE = 0.1


class CpuLog:
    """Cumulative CPU seconds of the kiosk and its web engine processes,
    by kind, sampled every 100 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.kinds = kw.web_engine_processes(pid)
        self.samples = []  # (monotonic time, {"Pavilo": s, kind: s, ...})
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        due = time.monotonic()
        while not self._stop:
            now = time.monotonic()
            values = {"Pavilo": kw.cpu_seconds(self.pid)}
            for kind, pids in self.kinds.items():
                values[kind] = sum(kw.cpu_seconds(p) for p in pids)
            self.samples.append((now, values))
            due += SAMPLE
            time.sleep(max(0.0, due - time.monotonic()))

    def stop(self):
        self._stop = True
        self._thread.join()

    def at(self, when, name):
        """CPU seconds at `when`, between the samples around it."""
        before = max((s for s in self.samples if s[0] <= when), key=lambda s: s[0])
        after = min((s for s in self.samples if s[0] >= when), key=lambda s: s[0])
        if after[0] == before[0]:
            return before[1][name]
        share = (when - before[0]) / (after[0] - before[0])
        return before[1][name] + share * (after[1][name] - before[1][name])

    def percent(self, start, end, name):
        """CPU of one core, in per cent, from `start` to `end`."""
        return 100 * (self.at(end, name) - self.at(start, name)) / (end - start)

    def per_second(self, start, end, name):
        return [self.percent(start + k, start + k + 1, name) for k in range(int(end - start))]


def main():
    pavilo, testbed, make_clip = sys.argv[1:4]
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    board = sys.argv[5] if len(sys.argv) > 5 else "busy"
    zone, offset = kw.midday_zone()
    os.environ["TZ"] = zone

    def local_now():
        return (time.time() + offset) % 86400

    # Windows on whole minutes: the first at least 90 s away (start-up, the
    # second clip's making and the idle figure come first), the second two
    # minutes later.
    first = (int(local_now()) + 90 + 59) // 60 * 60
    slots = [first, first + 120]
    clips = ["clip-640x360.mp4", "clip-player.mp4"]

    def prepare(folder):
        media = os.path.join(folder, "advertisments")
        os.makedirs(media)
        kw.make_clip(make_clip, os.path.join(media, clips[0]), seconds, 640, 360)
        kw.write_schedule(media, [(slot, slot + 60, 3600, clip) for slot, clip in zip(slots, clips)])

    services, changes, ready = kw.board_bed(pavilo, testbed, board)
    with kw.kiosk_on_screen(services, changes, ready, prepare) as (kiosk, window):
        x, y, width, height = kw.map_area(window)
        player = (width - 20) // 2 * 2, (height - 20) // 2 * 2
        kw.make_clip(make_clip, os.path.join(kiosk.folder, "advertisments", clips[1]),
                     seconds, *player)
        box = kw.video_box((x, y, width, height))
        log = CpuLog(kiosk.process.pid)
        names = ["Pavilo"] + sorted(log.kinds)
        sizes = ["640x360", "%dx%d (the player's size)" % player]
        for slot, size in zip(slots, sizes):
            left = slot - local_now()
            if left < 27:
                raise RuntimeError("the kiosk took too long to start for the %s clip" % size)
            idle_from = time.monotonic() + left - 27
            started = window.wait_for(lambda w: kw.video_up(w, box), left + 30,
                                      "the %s clip to start" % size)
            ended = window.wait_for(lambda w: not kw.video_up(w, box), seconds + 60,
                                    "the %s clip to end" % size)
            after = ended + 20
            time.sleep(max(0.0, after + 0.5 - time.monotonic()))
            print("== %s board, clip %s, %d s: on the screen for %.1f s"
                  % (board, size, seconds, ended - started))
            for name in names:
                idle = log.per_second(idle_from, started - 2, name)
                playing = log.percent(started + 2, ended - 1, name)
                series = log.per_second(ended - 5, after, name)
                quiet = statistics.median(idle)
                # Back at idle: the first second after the end that starts
                # three seconds in a row no busier than the idle p90, give or
                # take two clock ticks (a tick a second is 1 %).
                ceiling = kw.percentile(idle, 0.9) + 200 / kw.TICK
                back = next((k - 4 for k in range(5, len(series))
                             if all(v <= ceiling for v in series[k:k + 3])), None)
                print("%-12s idle median %5.1f %% (p90 %5.1f %%), playing %5.1f %%, back at idle "
                      "%s" % (name, quiet, kw.percentile(idle, 0.9), playing, "not within 20 s" if back is None
                              else "within %d s of the end" % back))
                print("%-12s per second from 5 s before the end: %s" % (
                    "", " ".join("%.0f" % v for v in series)), flush=True)
        log.stop()


if __name__ == "__main__":
    main()
