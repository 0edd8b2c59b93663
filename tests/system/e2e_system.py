#!/usr/bin/python3
"""The whole system: the real Orvento guarding the real Pavilo, both copied
into a deployment folder of the test's own, against the whole test bed, seen
from outside (status port, health record, processes, window stack, tray icon
and screenshots). One case per run, so that CTest runs them side by side:

  kill, stop, exit   the kiosk killed (-9), stopped (SIGSTOP), or closed: a
                     new kiosk after 30 s without a new stamp
  nopath             no program at the kiosk path: launched again after the
                     60 s Stopped and the 30 s without a stamp
  bus                the transit service failing until the bus-data run passes
                     its limit: one restart
  speech             six unrecognised voice searches in a row: one restart
  nightly_on         the nightly restart as the local time passes 04:00
  nightly_off        the same hour with the nightly restart off: nothing

Every case that launches a kiosk first checks the monitor's start: Stopped
with the status text all zeros, then Started with the kiosk window in front and
healthy channels. Times from a fault to the new kiosk's first stamp are written
to the log.

Usage: e2e_system.py CASE --pavilo P --orvento O --record-reader R
                     --testbed DIR --shots DIR
Run it under tests/isolated --display --net --shm --sound.
"""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import system_bed
from system_bed import (SILENT_S, START_S, STOPPED_S, Deployment, day_ms, healthy, log,
                        ms_between, record, started_at, status, tray_icon, wait_until)

import e2e_screen  # noqa: E402  (on the path through system_bed)
from xserver import xdotool  # noqa: E402

NIGHTLY_MS = 4 * 3600 * 1000
BUS_RUN_LIMIT = 10
SPEECH_RUN_LIMIT = 5
FORECAST_PERIOD_S = 10


def posix_tz_for(local_seconds, at):
    """A POSIX TZ string whose local time of day at the time.time() value
    `at` is `local_seconds` after midnight (offsets in hh:mm:ss, west
    positive)."""
    utc = time.gmtime(at)
    offset = ((utc.tm_hour * 60 + utc.tm_min) * 60 + utc.tm_sec - local_seconds) % 86400
    if offset > 43200:
        offset -= 86400
    sign = "-" if offset < 0 else "+"
    offset = abs(offset)
    return "PVL%s%02d:%02d:%02d" % (sign, offset // 3600, offset // 60 % 60, offset % 60)


class SystemTest(unittest.TestCase):

    def setUp(self):
        self.deployment = None

    def tearDown(self):
        if self.deployment:
            self.deployment.close()

    def deploy(self, **options):
        self.deployment = Deployment(self.id().split(".")[-1][5:], **options)
        return self.deployment

    def stable(self, d, pid):
        """The kiosk `pid` alone for three more record copies and the checks
        that see them: no second restart comes."""
        stamps = set()

        def copied():
            values = record()
            if values:
                stamps.add(values["writeTime"])
            return len(stamps) > 3
        wait_until(copied, 30, "more copies of the record", interval=0.2)
        self.assertEqual(d.kiosks(), [pid])
        self.assertTrue(healthy(status()))

    def recovered(self, d, old, fault_at, old_stamp, what):
        """After a fault at `fault_at`: the new kiosk, its launch time and its
        first stamp measured, and the monitor's view of the fault."""
        new = d.new_kiosk(previous=old)
        launched = started_at(new)
        first = d.first_stamp(new, old, old_stamp)
        to_stamp = ms_between(day_ms(fault_at), first["writeTime"]) / 1000
        log("%s: new kiosk %d launched %.1f s after the fault, its first stamp %.1f s after it"
            % (what, new, launched - fault_at, to_stamp))
        return new, launched, first

    # The kiosk's own faults ----------------------------------------------------------

    def fault_case(self, fault):
        d = self.deploy()
        d.start_monitor()
        first, before = d.first_start()
        old = wait_until(record, 20, "the kiosk's record")
        fault_at = time.time()
        if fault == "kill":
            os.kill(first, signal.SIGKILL)
        elif fault == "stop":
            os.kill(first, signal.SIGSTOP)
        else:
            d.screen.ask_to_close(d.screen.kiosk_window())
            wait_until(lambda: first not in d.kiosks(), START_S, "the kiosk to exit")
            self.assertIsNone(record(), "the record outlived its kiosk")
        new, launched, _ = self.recovered(d, [first], fault_at, old["writeTime"], fault)
        # More than 30 s without a new stamp, then the one-second pause. The
        # monitor's last sight of the kiosk alive is its check after the
        # stamp read here, or, when the record went with the kiosk before a
        # check saw that stamp, after the one a copy period before it.
        last_stamp_at = fault_at - ms_between(old["writeTime"], day_ms(fault_at)) / 1000
        self.assertGreaterEqual(launched - last_stamp_at, SILENT_S + 1 - 2.5)
        self.assertLessEqual(launched - fault_at, SILENT_S + 2 + 90)
        # Main failed; the other channels keep their last values until the
        # new kiosk's record is looked at.
        after = status()
        self.assertEqual(after["Main"], 255, after)
        for channel in ("Bus", "Speech", "GIS", "Call"):
            self.assertEqual(after[channel], 1, after)
            self.assertGreaterEqual(after[channel + "Count"], before[channel + "Count"], after)
        # The stopped kiosk was ended by the restart, not left beside it.
        wait_until(lambda: d.kiosks() == [new], START_S, "the old kiosk to be gone")
        d.await_started(new, fault + "-recovered")
        self.assertEqual(d.seen, [first, new])
        self.stable(d, new)

    def test_kill(self):
        self.fault_case("kill")

    def test_stop(self):
        self.fault_case("stop")

    def test_exit(self):
        self.fault_case("exit")

    def test_nopath(self):
        """No program at the kiosk path (the monitor's folder holds none):
        the launch fails unnoticed, Stopped for 60 s, Starting... for 30 s,
        then a restart with Main=255. The program put in place meanwhile is
        launched by that restart."""
        d = self.deploy(with_kiosk_program=False)
        d.start_monitor()
        # Nothing is evaluated until the restart 90 s after the start.
        d.assertZeros(timeout=80)
        wait_until(lambda: tray_icon("nopath-stopped") == "Stopped", 60, "the Stopped icon")
        self.assertEqual(d.kiosks(), [])
        d.install_kiosk_program()
        icons = set()

        def launched_again():
            icons.add(tray_icon("nopath-waiting"))
            values = status()
            if d.kiosks():
                return values
            # Nothing evaluated while no record was read.
            self.assertEqual(values, system_bed.ZEROS)
            return None
        wait_until(launched_again, STOPPED_S + SILENT_S + 2 + 90, "the second launch", interval=1)
        pid = d.new_kiosk()
        launched = started_at(pid)
        since = launched - d.monitor_started
        log("nopath: launched again %.1f s after the monitor started (icons seen: %s)"
            % (since, sorted(i or "-" for i in icons)))
        self.assertIn("Starting...", icons)
        self.assertGreaterEqual(since, 0.95 * STOPPED_S + SILENT_S)
        self.assertLessEqual(since, STOPPED_S + SILENT_S + 2 + 90)
        values = status()
        self.assertEqual(values, dict(system_bed.ZEROS, Main=255))
        first = d.first_stamp(pid)
        log("nopath: the kiosk's first stamp %.1f s after the monitor started"
            % (ms_between(day_ms(d.monitor_started), first["writeTime"]) / 1000))
        d.await_started(pid, "nopath-recovered")
        self.assertEqual(d.seen, [pid])
        self.stable(d, pid)

    # A component failing in runs ---------------------------------------------------

    def test_bus(self):
        """Forecasts answered 500: each writes -1, and at the eleventh the
        monitor sees in a row it restarts the kiosk, once."""
        d = self.deploy()
        d.start_monitor()
        first, _ = d.first_start()
        failing_since = time.time()
        d.transit.control(mode="http500", **{"for": ["forecast"]})
        seen = []

        def restarted():
            values = status()
            seen.append((values["Bus"], values["BusCount"]))
            return d.kiosks() != [first]
        wait_until(restarted, (BUS_RUN_LIMIT + 1) * FORECAST_PERIOD_S + 90 + 60, "the restart",
                   interval=1)
        new = d.new_kiosk(previous=[first])
        # The new kiosk gets its forecasts.
        d.transit.control(mode="ok")
        launched = started_at(new)
        failed = [e for e in d.transit.requests_of("/forecast/")
                  if failing_since <= e["time"] <= launched]
        times = [e["time"] for e in failed]
        log("bus: restart %.1f s after the forecasts began to fail, %d failed forecasts, %s s apart; "
            "statuses seen: %s" % (launched - failing_since, len(failed),
                                   ", ".join("%.2f" % (b - a) for a, b in zip(times, times[1:])),
                                   sorted(set(seen))))
        self.assertGreaterEqual(len(failed), BUS_RUN_LIMIT + 1)
        self.assertGreaterEqual(launched - failing_since, 0.95 * BUS_RUN_LIMIT * FORECAST_PERIOD_S)
        self.assertIn(0, [s for s, _ in seen])
        values = status()
        self.assertEqual((values["Main"], values["Bus"]), (1, 255), values)
        d.first_stamp(new, [first])
        d.await_started(new, "bus-recovered")
        self.assertEqual(d.seen, [first, new])
        self.stable(d, new)

    def test_speech(self):
        """Voice searches that understand nothing (F1 held, the key repeat
        on), by turns over silence (refused unsent: the passenger's doing,
        which leaves the speech channel alone) and over speech that the
        service hears no text in: the sixth that the service failed restarts
        the kiosk, once; the silent ones in between count for nothing."""
        from e2e_speechkiosk import RECOGNIZE, Microphone, never_within
        sound = tempfile.mkdtemp(prefix="pavilo-mic-")
        self.addCleanup(shutil.rmtree, sound, ignore_errors=True)
        microphone = Microphone(sound)
        self.addCleanup(microphone.stop)
        spoken = Microphone.speech("Кремль")
        d = self.deploy()
        d.speech.control(text="")
        d.start_monitor()
        first, _ = d.first_start()
        speech_file = os.path.join(d.folder, "speech.wav")
        failures = search = 0
        while failures <= SPEECH_RUN_LIMIT:
            search += 1
            silent = search % 2 == 1
            before = wait_until(record, 20, "the record")
            window = d.screen.kiosk_window()
            xdotool("windowfocus", "--sync", str(window))
            mark = d.mark()
            started = os.path.exists(speech_file) and os.stat(speech_file).st_mtime_ns
            xdotool("keydown", "F1")
            wait_until(lambda: os.path.exists(speech_file)
                       and os.stat(speech_file).st_mtime_ns != started, 30, "the recording")
            e2e_screen.screenshot("speech-recording-%d" % search)
            microphone.say(Microphone.silence(1500) if silent
                           else spoken + Microphone.silence(300))
            wait_until(microphone.quiet, 30, "the sound to have been played")
            xdotool("keyup", "F1")
            wait_until(lambda: any("UNRECOGNIZED" in line for line in d.log_since(mark)), 60,
                       "the search to end unrecognised")
            # On a loaded machine the microphone's feed may lose a word,
            # leaving silence: what counts is whether the service was asked.
            sent = any("Recognition result:" in line for line in d.log_since(mark))
            self.assertFalse(silent and sent, "a silent recording was sent")
            if not sent:
                # Refused unsent: nothing reaches the record (copied every
                # 2 s), so the monitor sees no report.
                self.assertTrue(never_within(
                    lambda: (lambda r: r is not None and r["speechRecognitionStateCount"]
                             != before["speechRecognitionStateCount"])(record()), 4.5),
                    "a recording refused unsent was reported")
                self.assertEqual(d.kiosks(), [first])
                continue
            failures += 1
            count = before["speechRecognitionStateCount"] + 1
            if failures <= SPEECH_RUN_LIMIT:
                # The monitor has seen this failure on its own before the
                # next search.
                values = wait_until(lambda: (lambda v: v if v["SpeechCount"] == count else None)(
                    status()), 30, "the monitor to see search %d" % search)
                self.assertEqual((values["Speech"], values["Main"]), (0, 1), values)
                self.assertEqual(d.kiosks(), [first])
        fault_at = time.time()
        new = d.new_kiosk(previous=[first], timeout=60)
        uploads = len(d.speech.requests_of(RECOGNIZE))
        log("speech: %d of %d recordings sent to the service" % (uploads, search))
        self.assertEqual(uploads, SPEECH_RUN_LIMIT + 1)
        values = status()
        self.assertEqual((values["Speech"], values["SpeechCount"]), (255, count), values)
        log("speech: restart %.1f s after the sixth search ended"
            % (started_at(new) - fault_at))
        d.first_stamp(new, [first])
        values = d.await_started(new, "speech-recovered")
        self.assertEqual(values["SpeechCount"], 0)
        self.assertEqual(d.seen, [first, new])
        self.stable(d, new)

    # The nightly restart --------------------------------------------------------------

    def nightly_case(self, restart):
        """A kiosk running when the monitor starts (adopted, no launch), the
        monitor's local time 03:59:20 through a TZ of its own; its health
        checks run across 04:00."""
        d = self.deploy()
        d.write_profile("[PvlMonitor]\nRestart=%d\n" % restart)
        kiosk = subprocess.Popen([d.kiosk_path], cwd=d.folder, env=d.environment(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(kiosk.wait)
        first = d.new_kiosk(timeout=START_S)
        # Counts that have moved, so the monitor's first look finds them alive.
        wait_until(lambda: (lambda r: r and r["drawStateCount"] and r["busServiceStateCount"])(
            record()), START_S, "the kiosk's record with its counts")
        d.cover_kiosk()
        # Whole seconds: the offset is, so local 04:00:00 comes 40 s after
        # the second in which it was computed began.
        now = int(time.time())
        tz = posix_tz_for(3 * 3600 + 59 * 60 + 20, now)
        at_four = now + 40
        shown = subprocess.run(["date", "+%H:%M:%S"], env=dict(os.environ, TZ=tz),
                               capture_output=True, text=True).stdout.strip()
        log("nightly: TZ=%s, local time %s" % (tz, shown))
        self.assertTrue(shown.startswith("03:59:"), shown)
        d.start_monitor({"TZ": tz})
        wait_until(d.screen.kiosk_on_top, 30, "the adopted kiosk brought to the front")
        values = wait_until(lambda: (lambda v: v if healthy(v) else None)(status()), 30,
                            "healthy channels")
        self.assertEqual(d.kiosks(), [first])
        self.assertLess(time.time(), at_four, "too slow to see the hour change")
        if not restart:
            # Checks run across the hour and for 20 s after it (the counts
            # move on in the status text), the kiosk is left alone.
            wait_until(lambda: time.time() > at_four + 20, 80, "04:00:20")
            later = status()
            self.assertTrue(healthy(later), later)
            self.assertGreater(later["BusCount"], values["BusCount"])
            self.assertEqual(d.kiosks(), [first])
            self.assertEqual(d.seen, [first])
            e2e_screen.screenshot("nightly-off-after-four")
            return
        new = d.new_kiosk(previous=[first], timeout=40 + 60)
        launched = started_at(new)
        first_stamp = d.first_stamp(new, [first])
        log("nightly: new kiosk launched %.1f s after 04:00, its first stamp %.1f s after 04:00 "
            "by its own clock" % (launched - at_four,
                                  ms_between(NIGHTLY_MS, first_stamp["writeTime"]) / 1000))
        # The first check in hour 4 (none before it), then the pause.
        self.assertGreaterEqual(launched - at_four, 1 - 0.1)
        self.assertLessEqual(launched - at_four, 60)
        self.assertGreaterEqual(first_stamp["writeTime"], NIGHTLY_MS + 1000)
        self.assertLess(first_stamp["writeTime"], 5 * 3600 * 1000)
        d.await_started(new, "nightly-recovered")
        self.assertEqual(d.seen, [first, new])
        self.stable(d, new)

    def test_nightly_on(self):
        self.nightly_case(1)

    def test_nightly_off(self):
        self.nightly_case(0)


CASES = ("kill", "stop", "exit", "nopath", "bus", "speech", "nightly_on", "nightly_off")


def main():
    system_bed.ARGS = system_bed.parse_arguments(CASES)
    # The sound server's sandbox gives the test a HOME of its own, but the web
    # engine trusts the test bed's authority through the user's NSS database.
    os.environ["HOME"] = pwd.getpwuid(os.getuid()).pw_dir
    suite = unittest.TestSuite([SystemTest("test_" + system_bed.ARGS.case)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
