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
import threading
import time
import urllib.request

pavilo, testbed = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
searches = int(sys.argv[3]) if len(sys.argv) > 3 else 200
work = tempfile.mkdtemp()

for _ in range(300):
    if subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
        break
    time.sleep(0.1)
fifo = os.path.join(work, "mic")
subprocess.run(["pactl", "load-module", "module-pipe-source", "source_name=fakemic", "file=" + fifo,
                "format=s16le", "rate=16000", "channels=1"], check=True, capture_output=True)
subprocess.run(["pactl", "set-default-source", "fakemic"], check=True)

tone = b"".join((3000 if (i // 8) % 2 else -3000).to_bytes(2, "little", signed=True) for i in range(320))


def feed():
    f = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    t = time.monotonic()
    while True:
        try:
            os.write(f, tone)
        except BlockingIOError:
            pass
        t += 0.02
        time.sleep(max(0, t - time.monotonic()))


threading.Thread(target=feed, daemon=True).start()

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
