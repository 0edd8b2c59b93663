#!/usr/bin/python3
"""Memory of the kiosk over many advertisement clips: PSS, RSS and anonymous
memory of Pavilo (and the PSS of its web engine processes together) after
every tenth clip, up to CLIPS, with the growth from clip 10 to the last.

The schedule ("advertisments/schedule.json") holds ten entries, each its own
copy of one short clip (made by testbed/make-clip), all due all day every
35 s: one tick of the schedule queues the ten back to back, the next batch
comes 35 s later, after the queue has been played through and cleared. A
clip is counted when the kiosk opens its file (seen in /proc/PID/fd), a
batch is over when the clips' black ground has left the screen.

Every clip's decoder runs on threads of its own, and the C library gives
threads heaps (arenas) of their own that keep what was freed in them: the
kiosk's environment reaches the kiosk, so a run with MALLOC_ARENA_MAX=2 shows
how much of a growth is that rather than memory still in use.

BOARD as in clip_cpu.py: "quiet" (default; no transit service, so nothing
but the clips changes the screen) or "busy" (the whole test bed).

Usage (under tests/isolated --display --net):
    clip_memory.py PAVILO TESTBED_DIR MAKE_CLIP [CLIPS [SECONDS [busy|quiet]]]"""
import os
import re
import shutil
import sys
import threading
import time

import kiosk_window as kw

BATCH = 10
INTERVAL = 35


class ClipCounter:
    """Counts the clips the kiosk plays by the clip file it holds open: a
    file other than the one counted last is the next clip."""

    def __init__(self, pid):
        self.pid = pid
        self.count = 0
        self._last = None
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _open_clips(self):
        names = set()
        folder = "/proc/%d/fd" % self.pid
        for fd in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, fd))
            except OSError:
                continue
            match = re.search(r"/advertisments/(clip-\d+\.mp4)$", target)
            if match:
                names.add(match.group(1))
        return names

    def _run(self):
        while not self._stop:
            newer = self._open_clips() - {self._last}
            if newer:
                self._last = sorted(newer)[-1]
                self.count += 1
            time.sleep(0.05)

    def stop(self):
        self._stop = True
        self._thread.join()


def main():
    pavilo, testbed, make_clip = sys.argv[1:4]
    clips = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    board = sys.argv[6] if len(sys.argv) > 6 else "quiet"
    zone, _ = kw.midday_zone()
    os.environ["TZ"] = zone

    def prepare(folder):
        media = os.path.join(folder, "advertisments")
        os.makedirs(media)
        first = os.path.join(media, "clip-00.mp4")
        kw.make_clip(make_clip, first, seconds, 640, 360)
        for n in range(1, BATCH):
            shutil.copyfile(first, os.path.join(media, "clip-%02d.mp4" % n))
        kw.write_schedule(media, [(0, 23 * 3600 + 59 * 60, INTERVAL, "clip-%02d.mp4" % n)
                                  for n in range(BATCH)])

    services, changes, ready = kw.board_bed(pavilo, testbed, board)
    with kw.kiosk_on_screen(services, changes, ready, prepare) as (kiosk, window):
        box = kw.video_box(kw.map_area(window))
        counter = ClipCounter(kiosk.process.pid)
        curve = []
        print("== %s board, clips of %d s, %d a batch every %d s" % (board, seconds, BATCH, INTERVAL))
        for played in range(BATCH, clips + 1, BATCH):
            kw.bed.wait_until(lambda: counter.count >= played, INTERVAL + BATCH * seconds * 3,
                              "clip %d" % played)
            # Over once the last clip has been off the screen for a second.
            off = window.wait_for(lambda w: not kw.video_up(w, box), seconds * 3 + 30,
                                  "the end of batch %d" % (played // BATCH))
            while time.monotonic() < off + 1:
                if kw.video_up(window, box):
                    off = window.wait_for(lambda w: not kw.video_up(w, box), seconds * 3 + 30,
                                          "the end of the clip on the screen")
                window.wait_repaint(0.1)
            if counter.count != played:
                raise RuntimeError("%d clips counted where %d were due" % (counter.count, played))
            pss, rss, anonymous = kw.memory_kib(kiosk.process.pid)
            web = [kw.memory_kib(p) for pids in kw.web_engine_processes(kiosk.process.pid).values()
                   for p in pids]
            web_pss = sum(m[0] for m in web)
            curve.append((played, pss, rss, anonymous, web_pss))
            print("after clip %3d: Pavilo PSS %7.1f MiB, RSS %7.1f MiB, anonymous %7.1f MiB; "
                  "web engine PSS %6.1f MiB" % (played, pss / 1024, rss / 1024, anonymous / 1024,
                                                web_pss / 1024), flush=True)
        counter.stop()
        first, last = curve[0], curve[-1]
        print("growth from clip %d to clip %d: Pavilo PSS %+.2f MiB, RSS %+.2f MiB, anonymous "
              "%+.2f MiB; web engine PSS %+.2f MiB" % ((first[0], last[0]) + tuple(
                  (b - a) / 1024 for a, b in zip(first[1:], last[1:]))))


if __name__ == "__main__":
    main()
