"""What every stand-in of an outside service shares: an HTTPS server on
127.0.0.1 with the test bed's certificate, the control port through which a
test makes the service misbehave, and the log of the requests it received.

A service subclasses `Service` and answers its own requests in `answer`;
this module wraps that answer in the failure mode the test has chosen.
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from collections import deque
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

CERT_DIR = os.environ.get("PAVILO_TESTBED_DIR", "/var/lib/pavilo-testbed")

# ok: normal answers. http500: status 500. noanswer: the request is read and
# never answered (the connection stays open). drop: the connection is closed
# without an answer. notjson: status 200 with a body that is not JSON.
# nodata: status 200 with a JSON object that lacks the expected members.
# slow: the normal answer after `delay` seconds.
MODES = ("ok", "http500", "noanswer", "drop", "notjson", "nodata", "slow")

LOG_LIMIT = 20000


class Reply:
    """An answer of a service: status, content type and body bytes."""

    def __init__(self, status, body=b"", content_type="application/json; charset=utf-8"):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.content_type = content_type

    @classmethod
    def json(cls, value, status=200):
        return cls(status, json.dumps(value, ensure_ascii=False, separators=(",", ":")))


class Behaviour:
    """The failure mode chosen by the test, and which requests it applies to."""

    def __init__(self, kinds, modes=MODES):
        self.kinds = tuple(kinds)
        self.modes = tuple(modes)
        self.mode = "ok"
        self.delay = 5.0
        self.applies_to = set(self.kinds)

    def set(self, mode=None, delay=None, applies_to=None):
        if mode is not None:
            if mode not in self.modes:
                raise ValueError("unknown mode %r; one of %s" % (mode, ", ".join(self.modes)))
            self.mode = mode
            # A new mode without a selection applies to every request again.
            self.applies_to = set(self.kinds)
        if delay is not None:
            if not isinstance(delay, (int, float)) or delay < 0:
                raise ValueError("delay must be a number of seconds, at least 0")
            self.delay = float(delay)
        if applies_to is not None:
            unknown = set(applies_to) - set(self.kinds)
            if unknown or not isinstance(applies_to, list):
                raise ValueError("\"for\" lists request kinds among %s" % ", ".join(self.kinds))
            self.applies_to = set(applies_to)

    def mode_for(self, kind):
        return self.mode if kind in self.applies_to else "ok"

    def describe(self):
        return {"mode": self.mode, "delay": self.delay,
                "for": sorted(self.applies_to), "kinds": list(self.kinds)}


class Service:
    """A stand-in's own answers. Subclasses set `kinds` and implement
    `classify`, `answer` and the bodies of the two malformed replies."""

    kinds = ()
    # Failure modes of this service beyond the common ones, which it carries
    # out itself.
    extra_modes = ()

    def __init__(self):
        self.lock = threading.Lock()
        self.behaviour = Behaviour(self.kinds, MODES + tuple(self.extra_modes))
        self.log = deque(maxlen=LOG_LIMIT)

    def classify(self, method, path):
        """The request kind that failure modes can select, or None."""
        return None

    def answer(self, method, path, query, body, headers):
        raise NotImplementedError

    def not_json_reply(self):
        return Reply(200, "<html><body><h1>Service temporarily unavailable</h1></body></html>",
                     "text/html; charset=utf-8")

    def no_data_reply(self):
        return Reply.json({"error": {"code": 1, "message": "temporarily no data"}})

    def control(self, command):
        """Applies the members of a control command that this service knows;
        the common ones are handled by the caller."""

    def state(self):
        return {}

    def handshake_delay(self):
        """Seconds a new connection waits before its TLS handshake is
        answered; 0 unless the service's mode says otherwise."""
        return 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PaviloTestbed/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        # Quiet: the request log is kept for the tests, and the access key in
        # the query has no business in a console log.
        pass

    @property
    def service(self):
        return self.server.service

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_OPTIONS(self):
        # Pages on another origin ask before a request with a body.
        self._send(Reply(204, b"", "text/plain"), extra={
            "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
            "Access-Control-Allow-Headers": self.headers.get("Access-Control-Request-Headers", "*"),
            "Access-Control-Max-Age": "600",
        })

    def _dispatch(self, method):
        target = urlsplit(self.path)
        path, query = target.path, target.query
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""

        if path == "/__control" and method == "POST":
            self._send(self._control(body))
            return
        if path == "/__log" and method == "GET":
            with self.service.lock:
                entries = list(self.service.log)
            self._send(Reply.json(entries))
            return

        with self.service.lock:
            entry = {"method": method, "path": path, "query": query, "time": time.time()}
            if body:
                entry["body"] = body.decode("utf-8", "replace")
            self.service.log.append(entry)
            kind = self.service.classify(method, path)
            mode = self.service.behaviour.mode_for(kind)
            delay = self.service.behaviour.delay

        if mode == "http500":
            self._send(Reply(500, "Internal Server Error", "text/plain; charset=utf-8"))
            return
        if mode == "noanswer":
            self._hold_without_answer()
            return
        if mode == "drop":
            self.close_connection = True
            self.connection.close()
            return

        reply = self.service.answer(method, path, query, body, self.headers)
        if reply.status == 200:
            if mode == "notjson":
                reply = self.service.not_json_reply()
            elif mode == "nodata":
                reply = self.service.no_data_reply()
        if mode == "slow":
            time.sleep(delay)
        self._send(reply)

    def _control(self, body):
        try:
            command = json.loads(body.decode("utf-8") or "{}")
            if not isinstance(command, dict):
                raise ValueError("the control body is a JSON object")
            with self.service.lock:
                # A command applies whole or not at all: the settings it
                # replaces are put back when a later member is refused.
                saved = (dict(vars(self.service)), dict(vars(self.service.behaviour)))
                try:
                    self.service.behaviour.set(command.get("mode"), command.get("delay"),
                                               command.get("for"))
                    self.service.control(command)
                except (ValueError, TypeError):
                    vars(self.service).update(saved[0])
                    vars(self.service.behaviour).update(saved[1])
                    raise
                if command.get("clearLog"):
                    self.service.log.clear()
                state = self.service.behaviour.describe()
                state.update(self.service.state())
        except (ValueError, TypeError) as error:
            return Reply.json({"error": str(error)}, status=400)
        return Reply.json(state)

    def _hold_without_answer(self):
        """Keeps the connection open and silent until the client gives up."""
        self.close_connection = True
        self.connection.settimeout(0.5)
        while True:
            try:
                if not self.connection.recv(1):
                    return
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return

    def _send(self, reply, extra=None):
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
            self.send_header("Cache-Control", "no-store")
            # The kiosk's map page is a local page calling this origin.
            self.send_header("Access-Control-Allow-Origin", "*")
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(reply.body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, port, service, cert_dir=CERT_DIR, handler=Handler):
        self.service = service
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.minimum_version = ssl.TLSVersion.TLSv1_2
        self.tls.load_cert_chain(os.path.join(cert_dir, "server.crt"),
                                 os.path.join(cert_dir, "server.key"))
        super().__init__(("127.0.0.1", port), handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # connects and stays silent holds up no one else.
        request.settimeout(15)
        # Headers and body go out as separate writes; without this, a small
        # answer waits on the peer's delayed acknowledgement.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        delay = self.service.handshake_delay()
        if delay:
            time.sleep(delay)
        try:
            connection = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            request.close()
            return
        connection.settimeout(None)
        try:
            self.RequestHandlerClass(connection, client_address, self)
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # A client that went away mid-request is normal here; anything else
        # is a fault of the stand-in and is shown.
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, ssl.SSLError, socket.timeout)):
            return
        super().handle_error(request, client_address)


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1; 0 lets the system choose")
    parser.add_argument("--cert-dir", default=CERT_DIR,
                        help="folder holding server.crt and server.key")
    return parser


def serve(service, port, cert_dir, handler=Handler):
    """Runs until the process is killed; tells the port once it listens."""
    server = Server(port, service, cert_dir, handler)
    print("listening on %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
