#!/usr/bin/python3
"""Time from a button's key going down to the first frame on the X server
that shows its overlay: F2 (emergency call) and F1 (voice search) on the
real kiosk against the test bed's stand-ins (transit, map, speech).

The key goes out through XTest; its time is taken right before. Every
repaint of the window is seen through XDamage, and the overlay's part of
the map area is read back at once: the first repaint after which it is
exactly the overlay's settled picture is the frame that shows it.

Between presses the overlays are brought down the way a passenger does it:
the emergency guidance by the voice-search button (which also hangs up), the
voice-search guidance by a recognised recording (F1 held 0.6 s with the
microphone hearing a tone; the stand-in answers a text).

BOARD "busy" (default) or "quiet", as in kiosk_window.board_bed: on the
busy board the render loop draws frame after frame, on the quiet one the
press's frame is the only one drawn. The frames' spacing over the run is
printed with the figures.

A press whose overlay does not show within 1.8 s (before the emergency
button's hold would start a call) is counted as missed; with OVERLAY_MISSES
naming a folder, a screenshot of each goes there.

Usage (under tests/isolated --display --net --sound):
    overlay_latency.py PAVILO TESTBED_DIR [PRESSES [busy|quiet]]"""
import os
import random
import statistics
import sys
import time

import kiosk_window as kw
from xserver import save_screenshot  # on the path through kiosk_window

HOLD_TO_SEARCH = 0.6  # past the 200 ms hold, below the X server's 660 ms repeat delay


def main():
    pavilo, testbed = sys.argv[1:3]
    presses = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    board = sys.argv[4] if len(sys.argv) > 4 else "busy"
    kw.speaking_microphone()
    services, changes, ready = kw.board_bed(pavilo, testbed, board, speech=True)
    with kw.kiosk_on_screen(services, changes, ready) as (_, window):
        x, y, width, height = kw.map_area(window)
        # The icon and the instructions under it, never the board's clock.
        box = (x + width // 4, y + height // 8, width // 2, height * 3 // 4)

        def looks():
            return window.grab(*box)

        def white(pixels):
            return kw.share_of(pixels, lambda b, g, r: b == g == r == 255) > 0.5

        def overlay_up(w):
            return white(looks())

        def search(hold=HOLD_TO_SEARCH):
            """F1 held for a voice search; waits for its overlay to go."""
            pressed = window.key("F1", True)
            window.pause(pressed + hold - time.monotonic())
            window.key("F1", False)
            window.wait_for(lambda w: not overlay_up(w), 30, "the voice overlay to go")

        def settled(what):
            window.wait_for(overlay_up, 30, what)
            window.pause(1)
            return looks()

        # The settled pictures of both overlays. A press too short for a
        # recording leaves the voice guidance up with its black microphone,
        # as it stands in its first frame.
        window.key("F2", True)
        window.key("F2", False)
        emergency = settled("the emergency overlay")
        search()
        window.key("F1", True)
        window.key("F1", False)
        voice = settled("the voice overlay")
        search()

        def measure(key, picture, bring_down):
            times, missed = [], 0
            for _ in range(presses):
                # Presses at any phase of the clock's once-a-second repaint.
                window.pause(random.uniform(0.5, 1.5))
                pressed = window.key(key, True)
                try:
                    # Well inside the emergency button's 2 s hold, after
                    # which the call's own pictures follow.
                    # The settled picture, or (a voice-search frame late
                    # enough to find the recorder running already) the
                    # overlay's white panel with the red microphone.
                    shown = window.wait_for(
                        lambda w: (lambda now: now == picture or white(now))(looks()), 1.8,
                        "the overlay of " + key)
                    times.append((shown - pressed) * 1000)
                except AssertionError:
                    missed += 1
                    if os.environ.get("OVERLAY_MISSES"):
                        save_screenshot(os.path.join(os.environ["OVERLAY_MISSES"],
                                                     "%s-%d.png" % (key, missed)))
                bring_down(pressed)
            return times, missed

        def after_f2(pressed):
            window.key("F2", False)
            search()

        def after_f1(pressed):
            window.pause(pressed + HOLD_TO_SEARCH - time.monotonic())
            window.key("F1", False)
            window.wait_for(lambda w: not overlay_up(w), 30, "the voice overlay to go")

        since = time.monotonic()
        results = [("F2 emergency-call overlay", measure("F2", emergency, after_f2)),
                   ("F1 voice-search overlay", measure("F1", voice, after_f1))]
        for name, (times, missed) in results:
            print("%s, %s board: key down to first frame: median %.1f ms, p90 %.1f ms, "
                  "max %.1f ms, min %.1f ms over %d presses; %d presses without the overlay "
                  "in 1.8 s" % (name, board, statistics.median(times), kw.percentile(times, 0.9),
                                max(times), min(times), len(times), missed), flush=True)
        spacing = window.frame_intervals(since)
        print("frames on the %s board: %d, %.1f ms apart (median; p10 %.1f ms)" % (
            board, len(spacing) + 1, statistics.median(spacing), kw.percentile(spacing, 0.1)))


if __name__ == "__main__":
    main()
