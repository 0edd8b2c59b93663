"""Starts a stand-in as the tests and the kiosk meet it: its own process, a
port of the system's choosing, HTTPS verified against the machine's trust
store (no verification switched off). The one starter of the stand-ins'
own tests, the whole-window and whole-system tests and the benchmarks."""

import http.client
import json
import os
import select
import signal
import ssl
import subprocess
import sys
import time

TESTBED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testbed")


# How long a stand-in may take to say it listens, on a loaded machine.
START_S = 60


class StandIn:
    def __init__(self, script, *args, testbed=TESTBED):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(testbed, script), "--port", "0", *args],
            # Its errors go straight to the test's output; a pipe nobody
            # reads could fill and stall the stand-in.
            stdout=subprocess.PIPE, text=True,
            # No compiled files in the source tree.
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        ready, _, _ = select.select([self.process.stdout], [], [], START_S)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("stand-in %s did not start: %r" % (script, line))
        self.port = int(line.split()[2])
        # host:port, as a deployment names the service.
        self.host = "127.0.0.1:%d" % self.port
        self.tls = ssl.create_default_context()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()

    def request(self, method, target, body=None, timeout=10, host="127.0.0.1"):
        """(status, headers, body bytes, seconds taken)."""
        connection = http.client.HTTPSConnection(host, self.port, context=self.tls,
                                                 timeout=timeout)
        started = time.monotonic()
        try:
            connection.request(method, target, body=body)
            response = connection.getresponse()
            data = response.read()
            return response.status, dict(response.getheaders()), data, time.monotonic() - started
        finally:
            connection.close()

    def get(self, target, **kwargs):
        return self.request("GET", target, **kwargs)

    def get_json(self, target):
        status, _, data, _ = self.get(target)
        if status != 200:
            raise AssertionError("%s answered %d: %r" % (target, status, data[:200]))
        return json.loads(data)

    def control(self, **command):
        status, _, data, _ = self.request("POST", "/__control", body=json.dumps(command))
        if status != 200:
            raise AssertionError("control %r refused: %r" % (command, data))
        return json.loads(data)

    def log(self):
        return self.get_json("/__log")

    def requests_of(self, fragment):
        """The logged requests whose path holds `fragment`."""
        return [entry for entry in self.log() if fragment in entry["path"]]
