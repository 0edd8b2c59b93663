#!/usr/bin/python3
"""The voice search of the real kiosk, seen from outside on its own Xvfb:
F1 held on the window (the X server's key repeat on, as on any keyboard)
while speech plays into the microphone of the test's own sound server, the
overlay on screenshots, the recording at the speech service stand-in (as
long as the hold), the route on the map page and the speech channel of the
health record; a tap that records nothing and a press just past the hold
delay that is refused, all on one kiosk; and a clip of the advertisement
schedule that switches the voice search off while it plays.

Usage: e2e_speechkiosk.py voice|clip --pavilo P --record-reader R
                          --testbed DIR --shots DIR
(the options of tests/screen/e2e_screen.py, whose helpers it uses). Run it
under tests/isolated --display --net --sound.
"""
import datetime
import fcntl
import os
import pwd
import shutil
import subprocess
import ssl
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "screen"))

from PIL import Image  # noqa: E402

import e2e_screen  # noqa: E402
from e2e_route import PANEL, VIEW_AT_REST  # noqa: E402
from e2e_screen import (DevTools, Kiosk, StandIn, wait_for_record, wait_until,  # noqa: E402
                        window_info)
from xserver import xdotool  # noqa: E402

TOKEN = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJraW9zay12b2ljZSJ9.dm9pY2Utc2VhcmNoLXNpZ25hdHVyZQ"
DESTINATION = "Кафе Ромашка"
START = "Площадь Свободы"     # the start of every route from the kiosk's stop
WARNING = "Объект не найден, повторите попытку"
RECOGNIZE = "/api/asr/recognize"
ICON = 250                    # the overlays' icons, square, at scale 1
ICON_RISE = 100               # their centres above the middle of the map area
# The clip plays once, from the kiosk's start. It lasts well beyond what the
# test does while it plays: a kiosk slow to come up and slow pictures on a
# loaded machine must not see its end during the hold. Its end is awaited
# as a condition.
CLIP_SECONDS = 120
CLIP_SIZE = (640, 360)

# 16 kHz mono s16le: 20 ms of it, and bytes per millisecond.
CHUNK = 640
BYTES_PER_MS = 32
CHUNK_SECONDS = CHUNK / BYTES_PER_MS / 1000
# The microphone's pipe: one page.
PIPE_BYTES = 4096


def run(*command, data=None):
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


class Microphone:
    """The microphone the kiosk records from: a pipe source in the test's own
    PulseAudio, made the default source and fed in real time, silence when
    nothing is queued (the same feed as tests/speech/Microphone for the C++
    tests). Like a real one it never hands over the past: the pipe holds one
    page (128 ms), 20 ms go in every 20 ms, and what nobody takes is lost."""

    def __init__(self, folder):
        # A fresh sound server on a loaded machine can take a while to answer.
        wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0,
                   60, "the sound server")
        fifo = os.path.join(folder, "mic")
        run("pactl", "load-module", "module-pipe-source", "source_name=fakemic", "file=" + fifo,
            "format=s16le", "rate=16000", "channels=1")
        run("pactl", "set-default-source", "fakemic")
        self.fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        self.queue = bytearray()
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.feeder = threading.Thread(target=self._feed, daemon=True)
        self.feeder.start()

    @staticmethod
    def speech(text):
        """Raw samples of `text` spoken by espeak-ng's Russian voice."""
        wav = run("espeak-ng", "-v", "ru", "--stdout", text)
        return run("sox", "-t", "wav", "-", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16",
                   "-e", "signed-integer", "-L", "-", data=wav)

    @staticmethod
    def silence(ms):
        return bytes(ms * BYTES_PER_MS)

    def say(self, pcm):
        with self.lock:
            self.queue += pcm

    def quiet(self):
        with self.lock:
            return not self.queue

    def _feed(self):
        due = time.monotonic()
        while not self.stopped.is_set():
            with self.lock:
                chunk = bytes(self.queue[:CHUNK])
                del self.queue[:CHUNK]
            try:
                os.write(self.fd, chunk.ljust(CHUNK, b"\0"))
            except BlockingIOError:
                pass  # nobody records, or too slowly: the sound is lost, as in the air
            due += CHUNK_SECONDS
            time.sleep(max(0.0, due - time.monotonic()))
            # Behind (a stalled machine): the time lost is lost, as for a real
            # microphone; no chunk is written early to catch up.
            if time.monotonic() - due > CHUNK_SECONDS:
                due = time.monotonic()

    def stop(self):
        self.stopped.set()
        self.feeder.join()
        os.close(self.fd)


def never_within(condition, seconds, interval=0.1):
    """True when `condition` stays false for `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return False
        time.sleep(interval)
    return not condition()


def logged_numbers(lines, prefix):
    """The integers after `prefix` in the lines that hold it, in order."""
    return [int(line.split(prefix, 1)[1].split()[0]) for line in lines if prefix in line]


# Pixels of the screen -----------------------------------------------------

def white(p):
    return min(p) >= 250


def red(p):
    return p[0] >= 200 and p[1] <= 80 and p[2] <= 80


def dark(p):
    return max(p) <= 70


def route_blue(p):
    # The ride's line of a drawn route, #496bc3.
    return abs(p[0] - 0x49) <= 30 and abs(p[1] - 0x6b) <= 30 and abs(p[2] - 0xc3) <= 30


class Shot:
    """One screenshot of the root window, read in the kiosk's map area."""

    def __init__(self, path, area):
        self.path = path
        self.image = Image.open(path).convert("RGB")
        self.area = area

    def pixels(self, box):
        x0, y0, x1, y1 = (int(round(v)) for v in box)
        return list(self.image.crop((x0, y0, x1, y1)).getdata()), x1 - x0

    def fraction(self, box, kind):
        pixels, _ = self.pixels(box)
        return sum(1 for p in pixels if kind(p)) / max(1, len(pixels))

    def bounds(self, box, kind):
        """(count, left, top, right, bottom) of the pixels of a kind in box,
        in screen coordinates; None when there are none."""
        pixels, width = self.pixels(box)
        xs, ys = [], []
        for i, p in enumerate(pixels):
            if kind(p):
                xs.append(i % width)
                ys.append(i // width)
        if not xs:
            return None
        return (len(xs), box[0] + min(xs), box[1] + min(ys), box[0] + max(xs) + 1,
                box[1] + max(ys) + 1)


class Area:
    """The map area of the window in screen coordinates, and the places of
    the overlays' parts in it."""

    def __init__(self, window, width, height):
        # The map fills the window below the board, to its bottom edge.
        self.left, self.right = window["x"], window["x"] + width
        self.bottom = window["y"] + window["height"]
        self.top = self.bottom - height
        self.cx = (self.left + self.right) / 2
        self.cy = (self.top + self.bottom) / 2
        self.icon = (self.cx - ICON / 2, self.cy - ICON_RISE - ICON / 2,
                     self.cx + ICON / 2, self.cy - ICON_RISE + ICON / 2)

    def band_above_icon(self):
        return (self.left, self.top, self.right, self.icon[1])

    def right_edge(self):
        # Clear of the route's result panel, which covers the map's left side.
        return (self.right - 20, self.top, self.right, self.bottom)

    def below_icon(self):
        return (self.left, self.icon[3], self.right, self.bottom)

    def player(self):
        return (self.left + 10, self.top + 10, self.right - 10, self.bottom - 10)

    def picture(self):
        """Where a clip of CLIP_SIZE is drawn, fitted into the player."""
        x0, y0, x1, y1 = self.player()
        scale = min((x1 - x0) / CLIP_SIZE[0], (y1 - y0) / CLIP_SIZE[1])
        w, h = CLIP_SIZE[0] * scale, CLIP_SIZE[1] * scale
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        return (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)


class SpeechKioskCase(unittest.TestCase):
    """The stand-ins, a microphone and one kiosk for the whole class."""

    log_name = "kiosk"

    @classmethod
    def prepare(cls, folder):
        """Deployment files of the class's own, before the kiosk starts."""

    @classmethod
    def setUpClass(cls):
        # Each thing started is ended, in reverse order, also when the set-up
        # fails half-way (a stand-in left behind would keep CTest's output
        # open).
        cls.transit = StandIn("transit_service.py", "--key", e2e_screen.KEY, "--seed", "11")
        cls.addClassCleanup(cls.transit.stop)
        cls.maps = StandIn("map_service.py", "--key", e2e_screen.MAP_KEY)
        cls.addClassCleanup(cls.maps.stop)
        cls.speech = StandIn("speech_service.py", "--token", TOKEN)
        cls.addClassCleanup(cls.speech.stop)
        cls.sound = tempfile.mkdtemp(prefix="pavilo-mic-")
        cls.addClassCleanup(shutil.rmtree, cls.sound, ignore_errors=True)
        cls.microphone = Microphone(cls.sound)
        cls.addClassCleanup(cls.microphone.stop)
        cls.spoken = Microphone.speech(DESTINATION)
        cls.kiosk = Kiosk(cls.transit, cls.maps,
                          {"speechServiceHost": cls.speech.host, "speechServiceToken": TOKEN},
                          prepare=cls.prepare)
        cls.addClassCleanup(cls.stop_kiosk)
        cls.page = DevTools(cls.kiosk.debug_port)
        cls.addClassCleanup(cls.page.close)
        # A loaded machine can take a good while to bring the window up.
        window = wait_until(lambda: window_info("PaviloOrq"), 90, "the PaviloOrq window")
        cls.window = xdotool("search", "--name", "^PaviloOrq$").split("\n")[0]
        xdotool("windowfocus", "--sync", cls.window)
        wait_until(lambda: cls.page.evaluate("typeof mapCenter !== 'undefined' && !!mapCenter"),
                   60, "the home view of the stop")
        size = cls.page.evaluate("[window.innerWidth, window.innerHeight]")
        cls.area = Area(window, *size)

    @classmethod
    def stop_kiosk(cls):
        cls.kiosk.stop()
        os.makedirs(e2e_screen.ARGS.shots, exist_ok=True)
        with open(os.path.join(e2e_screen.ARGS.shots, cls.log_name + ".log"), "w",
                  encoding="utf-8") as file:
            file.write("\n".join(cls.kiosk.lines) + "\n")
        log = "\n".join(cls.kiosk.lines)
        if TOKEN in log or TOKEN.split(".")[2] in log:
            raise AssertionError("the token reached the kiosk's output")

    # What the test sees ----------------------------------------------------

    def shot(self, name):
        return Shot(e2e_screen.screenshot(name), self.area)

    def wait_for_picture(self, name, condition, what, timeout=30):
        """Screenshots, saved as `name`, until one shows what `condition`
        accepts."""
        return wait_until(lambda: (lambda s: s if condition(s) else None)(self.shot(name)),
                          timeout, what, interval=0.1)

    def overlay_shown(self, shot):
        """A white panel over the map area: nothing of the map left above the
        icon. (The emergency overlay's first line is wider than the window and
        reaches both edges.)"""
        return shot.fraction(self.area.band_above_icon(), white) > 0.98

    def voice_overlay_shown(self, shot):
        """The voice overlay, white to the map area's right edge too."""
        return (self.overlay_shown(shot)
                and shot.fraction(self.area.right_edge(), white) > 0.98)

    def map_shown(self, shot):
        """The map's own ground (not white, not a clip) at the map's right."""
        edge = self.area.right_edge()
        return shot.fraction(edge, white) < 0.5 and shot.fraction(edge, dark) < 0.1

    def red_in_icon(self, shot):
        return shot.fraction(self.area.icon, red) > 0.05

    def warning_shown(self, shot):
        """Red text under the instructions' black text block."""
        below = self.area.below_icon()
        warning = shot.bounds(below, red)
        text = shot.bounds(below, dark)
        return bool(warning and text and warning[0] > 100 and warning[2] >= text[4])

    def uploads(self):
        return len([e for e in self.speech.log() if e["path"] == RECOGNIZE])

    def last_upload(self):
        """The WAV bytes of the recording the stand-in took last."""
        url = "https://%s/__upload" % self.speech.host
        with urllib.request.urlopen(url, context=ssl.create_default_context(), timeout=10) as reply:
            return reply.read()

    def speech_file(self):
        return os.path.join(self.kiosk.folder, "speech.wav")

    def speech_file_stamp(self):
        """The recording's modification time, None before the first."""
        path = self.speech_file()
        return os.stat(path).st_mtime_ns if os.path.exists(path) else None

    def health(self):
        return wait_for_record(lambda r: True, "a whole health record")

    def wait_for_speech_state(self, before, value):
        record = wait_for_record(
            lambda r: r["speechRecognitionStateCount"] > before["speechRecognitionStateCount"],
            "the speech recognition state in the record")
        self.assertEqual((record["speechRecognitionState"], record["speechRecognitionStateCount"]),
                         (value, before["speechRecognitionStateCount"] + 1))

    # What the passenger does -----------------------------------------------

    def hold_and_say(self, pcm, shot_name):
        """F1 held while `pcm` plays into the microphone; gives the picture of
        the recording, taken while the key was held. Notes in `self.held` the
        least and the most milliseconds the recorder can have run."""
        started = self.speech_file_stamp()
        pressed = time.monotonic()
        xdotool("keydown", "F1")
        # The red microphone follows the recorder: the picture shows it once
        # the hold delay has passed and the recording has begun. The press has
        # cleared any warning of an earlier recording.
        shot = self.wait_for_picture(
            shot_name, lambda s: (self.voice_overlay_shown(s) and self.red_in_icon(s)
                                  and not self.warning_shown(s)),
            "the voice overlay with the red microphone", 30)
        wait_until(lambda: self.speech_file_stamp() not in (None, started), 20,
                   "the recording to start")
        seen = time.monotonic()
        # A moment of silence after the words, so that they have passed the
        # sound server before the key goes up.
        self.microphone.say(pcm + Microphone.silence(300))
        wait_until(self.microphone.quiet, 30, "the speech to have been played")
        letting_go = time.monotonic()
        xdotool("keyup", "F1")
        self.held = ((letting_go - seen) * 1000, (time.monotonic() - pressed) * 1000)
        return shot

    def assertRecordedAsHeld(self, mark):
        """The recording checked since `mark` is as long as the hold: what was
        said while the key was down, no more (a microphone never delivers the
        past; the pipe holds at most 128 ms), less the recorder's start-up (up
        to a second on a loaded machine)."""
        self.kiosk.wait_for_line("Total duration:", mark)
        recorded = logged_numbers(self.kiosk.log_since(mark), "Total duration:")
        least, most = self.held
        self.assertEqual(len(recorded), 1, recorded)
        self.assertTrue(least - 1000 <= recorded[0] <= most + 500,
                        "%d ms recorded for a hold of %d to %d ms" % (recorded[0], least, most))

    def assertMicrophoneInPlace(self, shot):
        """The microphone icon is drawn 250 px square, centred 100 px above the
        middle of the map area (the picture is 15 by 21 of the icon's 24
        units, its middle half a unit below the icon's)."""
        unit = ICON / 24
        margin = 2 * unit
        a = self.area
        search = (a.icon[0] - margin, a.icon[1] - margin, a.icon[2] + margin, a.icon[3] + margin)
        _, left, top, right, bottom = shot.bounds(search, red)
        self.assertAlmostEqual((left + right) / 2, a.cx, delta=4)
        self.assertAlmostEqual((top + bottom) / 2, a.cy - ICON_RISE + unit / 2, delta=4)
        self.assertAlmostEqual(right - left, 15 * unit, delta=6)
        self.assertAlmostEqual(bottom - top, 21 * unit, delta=6)

    def assertRouteDrawn(self, shot_name):
        """The recognised destination as a route on the map with its result
        panel, the overlay gone."""
        panel = wait_until(lambda: (lambda p: p if p["routeOnMap"] and p["names"]
                                    and p["names"][-1] == DESTINATION else None)(
                                        self.page.evaluate(PANEL)),
                           30, "the route to the destination on the map")
        self.assertEqual((panel["width"], panel["mapLeft"]), ("250px", "250px"))
        self.assertEqual(panel["names"][0], START)
        self.assertEqual(panel["layers"], 5)
        self.assertFalse(panel["vehiclesOnMap"])
        wait_until(lambda: self.page.evaluate(VIEW_AT_REST), 15, "the view fitted to the route")
        a = self.area
        panel_box = (a.left, a.top, a.left + 250, a.bottom)
        map_box = (a.left + 250, a.top, a.right, a.bottom)
        self.wait_for_picture(shot_name, lambda s: (self.map_shown(s)
                                                   and s.fraction(map_box, route_blue) > 0.002
                                                   and s.fraction(panel_box, white) > 0.7),
                              "the route and its panel on the screen, no overlay")


class VoiceSearchTest(SpeechKioskCase):
    """One kiosk for every check of the voice search, in this order."""

    log_name = "kiosk-voice"

    def test_0_tap_records_nothing(self):
        """F1 tapped (shorter than the hold delay): nothing is recorded or
        sent, long past the time a recording would take to go out."""
        mark = self.kiosk.mark()
        xdotool("key", "F1")
        self.assertTrue(never_within(lambda: self.speech_file_stamp() is not None
                                     or any("Wav valid:" in l for l in self.kiosk.log_since(mark)),
                                     2.5), "a tap was recorded")
        self.assertEqual(self.uploads(), 0)

    def test_1_held_key_records_and_routes(self):
        self.speech.control(text=DESTINATION)
        before = self.health()
        mark = self.kiosk.mark()
        recording = self.hold_and_say(self.spoken, "voice-recording")
        self.assertMicrophoneInPlace(recording)
        self.assertRecordedAsHeld(mark)
        self.kiosk.wait_for_line("Recognition result:", mark)
        self.assertTrue(any("Recognition result: %s  Reply result: NoError" % DESTINATION in l
                            for l in self.kiosk.log_since(mark)), self.kiosk.log_since(mark))
        self.assertEqual(self.uploads(), 1)
        with open(self.speech_file(), "rb") as file:
            self.assertEqual(self.last_upload(), file.read())
        self.assertRouteDrawn("voice-route")
        self.wait_for_speech_state(before, 1)

    def test_2_unrecognised_recording_warns(self):
        cases = [
            # what happens, the sound, the stand-in's answer, uploads it gets
            ("the service hears no text", self.spoken, "", 1),
            ("nothing is said", Microphone.silence(1500), DESTINATION, 0),
        ]
        for what, pcm, answer, sent in cases:
            with self.subTest(what=what):
                self.speech.control(text=answer)
                uploads = self.uploads()
                before = self.health()
                mark = self.kiosk.mark()
                self.hold_and_say(pcm, "voice-unrecognized-recording")
                self.assertRecordedAsHeld(mark)
                self.kiosk.wait_for_line("UNRECOGNIZED", mark)
                # The microphone black again, the warning under the text.
                self.wait_for_picture(
                    "voice-unrecognized",
                    lambda s: (self.voice_overlay_shown(s) and not self.red_in_icon(s)
                               and self.warning_shown(s)),
                    "the red warning under the instructions", 15)
                self.assertEqual(self.uploads(), uploads + sent)
                if sent:
                    self.wait_for_speech_state(before, -1)
                else:
                    # Refused unsent: the passenger's doing, nothing for the
                    # record (copied every 2 s) to report.
                    self.assertTrue(never_within(
                        lambda: self.health()["speechRecognitionStateCount"]
                        != before["speechRecognitionStateCount"], 4.5),
                        "a recording refused unsent was reported")
                self.assertFalse(any("Recognition result: " + DESTINATION in l
                                     for l in self.kiosk.log_since(mark)))

    def test_3_press_just_past_the_hold_is_refused(self):
        """Let go as soon as the recorder has started, while speaking: a
        fraction of a second is recorded, the check refuses it, nothing is
        sent."""
        uploads = self.uploads()
        started = self.speech_file_stamp()
        mark = self.kiosk.mark()
        self.microphone.say(self.spoken)
        xdotool("keydown", "F1")
        wait_until(lambda: self.speech_file_stamp() != started, 20, "the recording to start")
        xdotool("keyup", "F1")
        self.kiosk.wait_for_line("Non silence duration:", mark)
        log = self.kiosk.log_since(mark)
        self.assertEqual(len([l for l in log if "Wav valid:" in l]), 1, log)
        speech = logged_numbers(log, "Non silence duration:")
        self.assertTrue(speech and speech[-1] < 300, log)
        self.kiosk.wait_for_line("UNRECOGNIZED", mark)
        self.assertFalse([l for l in self.kiosk.log_since(mark) if "Recognition result:" in l])
        self.assertEqual(self.uploads(), uploads)
        wait_until(self.microphone.quiet, 30, "the speech to have been played")


def clock_text(seconds):
    return "%02d:%02d" % (seconds // 3600, seconds // 60 % 60)


class ClipTest(SpeechKioskCase):
    """A clip of the schedule due when the kiosk starts: the voice search is
    off while it plays, the emergency button is not."""

    log_name = "kiosk-clip"

    @classmethod
    def prepare(cls, folder):
        folder = os.path.join(folder, "advertisments")
        os.makedirs(folder)
        subprocess.run([os.path.join(e2e_screen.ARGS.testbed, "make-clip"),
                        os.path.join(folder, "ball clip.mp4"), str(CLIP_SECONDS),
                        "%dx%d" % CLIP_SIZE], check=True)
        # A daily window round now, inside today (the latest end is 23:59), with
        # minutes to spare for a slow start: in the last minutes of a day the
        # new day is awaited.
        wait_until(lambda: datetime.datetime.now().time() < datetime.time(23, 56), 6 * 60,
                   "a time of day with a window round it")
        now = datetime.datetime.now()
        seconds = now.hour * 3600 + now.minute * 60
        last = 23 * 3600 + 59 * 60
        with open(os.path.join(folder, "schedule.json"), "w", encoding="utf-8") as file:
            file.write('[{"startTime": "%s", "endTime": "%s", "intervalSeconds": 3600,'
                       ' "movieName": "ball clip.mp4"}]'
                       % (clock_text(max(0, seconds - 600)), clock_text(min(last, seconds + 600))))

    def clip_shown(self, shot):
        """The clip (a ball on black) drawn over the map area less 10 px on
        every side, fitted: the map still seen in the margins and above and
        below the picture."""
        a = self.area
        x0, y0, x1, y1 = a.picture()
        rows = (y0 + (y1 - y0) / 4, y0 + 3 * (y1 - y0) / 4)
        columns = (x0 + (x1 - x0) / 4, x0 + 3 * (x1 - x0) / 4)
        inside = [(x0 + 1, rows[0], x0 + 5, rows[1]), (x1 - 5, rows[0], x1 - 1, rows[1]),
                  (columns[0], y0 + 1, columns[1], y0 + 5), (columns[0], y1 - 5, columns[1], y1 - 1)]
        outside = [(x0 - 8, rows[0], x0 - 2, rows[1]), (x1 + 2, rows[0], x1 + 8, rows[1]),
                   (columns[0], y0 - 8, columns[1], y0 - 2), (columns[0], y1 + 2, columns[1], y1 + 8)]
        return (shot.fraction((x0, y0, x1, y1), dark) > 0.8
                and all(shot.fraction(box, dark) > 0.9 for box in inside)
                and all(shot.fraction(box, dark) < 0.2 for box in outside))

    def map_above_clip(self, shot):
        """Between the player's top and the picture lies the map (under the
        clip, where a voice overlay shown at all would be seen)."""
        a = self.area
        band = (a.left + 10, a.top + 10, a.right - 10, a.picture()[1] - 2)
        return shot.fraction(band, white) < 0.5 and shot.fraction(band, dark) < 0.1

    def test_clip_turns_the_voice_search_off(self):
        self.wait_for_picture("clip-playing",
                              lambda s: self.clip_shown(s) and self.map_above_clip(s),
                              "the clip over the map area", 90)
        mark = self.kiosk.mark()

        # F1 held through a spoken destination while the clip plays: no
        # overlay anywhere in the pictures of the hold, and no recording.
        xdotool("keydown", "F1")
        self.microphone.say(self.spoken + Microphone.silence(300))
        while not self.microphone.quiet():
            shot = self.shot("clip-f1-held")
            # The map's own vehicles may be red: the overlay would show as
            # white round the clip, over the map.
            self.assertTrue(self.clip_shown(shot) and self.map_above_clip(shot),
                            "the voice overlay over the map during the clip")
        xdotool("keyup", "F1")
        shot = self.shot("clip-f1-released")
        self.assertTrue(self.clip_shown(shot), "the clip ended during the hold")
        self.assertTrue(self.map_above_clip(shot), "the voice overlay after the hold")

        # F2 with no SIP registrar configured: the overlay over the clip.
        xdotool("key", "F2")
        shot = self.wait_for_picture(
            "clip-emergency",
            lambda s: (self.overlay_shown(s) and s.fraction(self.area.picture(), dark) < 0.2
                       and s.fraction(self.area.icon, dark) > 0.05),
            "the emergency overlay over the clip", 20)
        self.assertEqual(shot.fraction(self.area.icon, red), 0)

        # The map again once the clip has ended and the overlay hidden itself.
        self.wait_for_picture("clip-over", lambda s: self.map_shown(s) and self.map_above_clip(s)
                              and s.fraction(self.area.picture(), dark) < 0.1,
                              "the map after the clip", CLIP_SECONDS + 60)
        log = self.kiosk.log_since(mark)
        self.assertFalse([l for l in log if "Wav valid:" in l or "Recognition result:" in l], log)
        self.assertFalse(os.path.exists(self.speech_file()))
        self.assertEqual(self.uploads(), 0)

        # The voice search works again.
        self.speech.control(text=DESTINATION)
        before = self.health()
        recording = self.hold_and_say(self.spoken, "clip-after-recording")
        self.assertMicrophoneInPlace(recording)
        self.assertRouteDrawn("clip-after-route")
        self.assertEqual(self.uploads(), 1)
        self.wait_for_speech_state(before, 1)


def main():
    suites = {"voice": VoiceSearchTest, "clip": ClipTest}
    if len(sys.argv) < 2 or sys.argv[1] not in suites:
        sys.exit("usage: e2e_speechkiosk.py voice|clip --pavilo P --record-reader R"
                 " --testbed DIR --shots DIR")
    # The sound server's sandbox gives the test a HOME of its own, but the web
    # engine trusts the test bed's authority through the user's NSS database:
    # the kiosk gets the user's home back (the sound server is found through
    # PULSE_SERVER).
    os.environ["HOME"] = pwd.getpwuid(os.getuid()).pw_dir
    e2e_screen.ARGS = e2e_screen.parse_arguments(sys.argv[2:], with_suite=False)
    if e2e_screen.ARGS is None:
        sys.exit(77)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(suites[sys.argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
