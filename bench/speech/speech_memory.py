#!/usr/bin/python3
"""Resident memory of Pavilo over many voice searches in a row: F1 held on its
window (shorter than the X server's repeat delay) with a tone playing into the
microphone all along, each recording sent to the speech service stand-in and
answered.

Usage (under tests/isolated --display --net --sound):
    speech_memory.py PAVILO TESTBED_DIR [SEARCHES]
"""

import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kiosk_window  # noqa: E402

pavilo, testbed = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
searches = int(sys.argv[3]) if len(sys.argv) > 3 else 200
work = tempfile.mkdtemp()

kiosk_window.speaking_microphone()

service = subprocess.Popen(["/usr/bin/python3", os.path.join(testbed, "speech_service.py"),
                            "--port", "0", "--token", "bench-token"], stdout=subprocess.PIPE, text=True)
port = int(service.stdout.readline().split()[-1])
context = ssl.create_default_context()


def uploads():
    with urllib.request.urlopen("https://127.0.0.1:%d/__control" % port, data=b"{}", context=context) as r:
        return json.load(r)["uploads"]


with open(os.path.join(work, "Pavilo.json"), "w") as f:
    json.dump({"speechServiceHost": "127.0.0.1:%d" % port, "speechServiceToken": "bench-token"}, f)
log = open(os.path.join(work, "kiosk.log"), "w")
kiosk = subprocess.Popen([pavilo], cwd=work, stdout=log, stderr=subprocess.STDOUT)
window = subprocess.run(["xdotool", "search", "--sync", "--name", "^PaviloOrq$"],
                        capture_output=True, text=True).stdout.split()[0]
subprocess.run(["xdotool", "windowfocus", "--sync", window])


def rss_kb():
    with open("/proc/%d/status" % kiosk.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def search():
    before = uploads()
    subprocess.run(["xdotool", "keydown", "F1"])
    time.sleep(0.6)  # below the X server's 660 ms repeat delay
    subprocess.run(["xdotool", "keyup", "F1"])
    deadline = time.monotonic() + 20
    while uploads() == before and time.monotonic() < deadline:
        time.sleep(0.05)
    return uploads() > before


for _ in range(10):  # warm-up: first recorder pipeline, TLS session, caches
    search()
start = rss_kb()
sent = 0
for i in range(searches):
    sent += search()
    if (i + 1) % 50 == 0:
        print("after %d searches: %d kB (%+d kB)" % (i + 1, rss_kb(), rss_kb() - start), flush=True)
end = rss_kb()
print("resident memory after warm-up %d kB, after %d searches %d kB: %+d kB (%d sent)"
      % (start, searches, end, end - start, sent))
kiosk.terminate()
kiosk.wait(15)
service.terminate()
