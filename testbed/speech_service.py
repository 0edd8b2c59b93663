#!/usr/bin/env python3
"""Stand-in of the speech-recognition service, over HTTPS on 127.0.0.1.

  POST /api/asr/recognize   multipart/form-data with one part: name "file",
                            filename "10sec.wav", the WAV bytes; authorised by
                            "Authorization: Bearer TOKEN". Answers the text the
                            test chose (plain UTF-8 body, status 200).

A wrong or missing token gives 401, a form that is not the one part above 400
(both with a JSON error object), another path 404, another method 405.

Control (see testbed/README.md): POST /__control, GET /__log, and
GET /__upload for the WAV bytes of the last accepted upload (404 before one),
GET /__form for its request's Content-Type and its part's headers.

Beyond the common failure modes it can be hostile: a TLS handshake that takes
`delay` seconds (slowhandshake), an answer of `size` bytes (hugebody) or a
gzip body that inflates to that (gzipbody), and redirects to `location`
(redirect301, redirect302, redirect307). The last three answer an accepted
upload, which is kept as any other.
"""

import base64
import functools
import hmac
import os
import re
import ssl
import sys
import time
import zlib
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import standin  # noqa: E402
from standin import Reply  # noqa: E402

PATH = "/api/asr/recognize"
DEFAULT_TEXT = "Площадь Свободы"
HOSTILE_MODES = ("slowhandshake", "hugebody", "gzipbody", "redirect301", "redirect302", "redirect307")
# What hugebody and gzipbody answer unless told: 200 MB of text.
DEFAULT_SIZE = 200 * 1024 * 1024
# The text the large bodies repeat, and the piece they are written in.
FILLER = "Площадь Свободы ".encode("utf-8")
PIECE = FILLER * (65536 // len(FILLER))


def filler(size):
    """`size` bytes of the filler text, in pieces."""
    while size > 0:
        piece = PIECE[:size]
        size -= len(piece)
        yield piece


@functools.lru_cache(maxsize=4)
def gzip_of_filler(size):
    """A gzip body that inflates to `size` bytes of the filler text."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return b"".join(packer.compress(piece) for piece in filler(size)) + packer.flush()


def parse_form(content_type, body):
    """The parts of a multipart/form-data body as (headers, content) pairs,
    or None when the body is not such a form."""
    match = re.fullmatch(r'multipart/form-data;\s*boundary=("?)([^";]+)\1\s*', content_type or "")
    if not match:
        return None
    delimiter = b"--" + match.group(2).encode("latin-1")
    if not body.startswith(delimiter):
        return None
    parts = []
    rest = body[len(delimiter):]
    while True:
        if rest.startswith(b"--"):
            return parts  # the closing delimiter
        if not rest.startswith(b"\r\n"):
            return None
        head_end = rest.find(b"\r\n\r\n", 2)
        if head_end < 0:
            return None
        headers = {}
        for line in rest[2:head_end].split(b"\r\n"):
            name, sep, value = line.partition(b":")
            if not sep:
                return None
            headers[name.strip().decode("latin-1").lower()] = value.strip().decode("latin-1")
        content_start = head_end + 4
        end = rest.find(b"\r\n" + delimiter, content_start)
        if end < 0:
            return None
        parts.append((headers, rest[content_start:end]))
        rest = rest[end + 2 + len(delimiter):]


class SpeechService(standin.Service):
    kinds = ("recognize",)
    extra_modes = HOSTILE_MODES

    def __init__(self, token):
        super().__init__()
        self.token = token
        # For the hostile modes: the size of the large bodies, and where a
        # redirect points (None: plain http on this port).
        self.size = DEFAULT_SIZE
        self.location = None
        # The answer of a successful recognition: the text, or raw bytes.
        self.reply_body = DEFAULT_TEXT.encode("utf-8")
        self.last_upload = None
        self.last_form = {}
        self.uploads = 0

    def classify(self, method, path):
        return "recognize" if path == PATH else None

    def answer(self, method, path, query, body, headers):
        if path == "/__upload" and method == "GET":
            with self.lock:
                upload = self.last_upload
            if upload is None:
                return Reply.json({"error": "nothing uploaded yet"}, status=404)
            return Reply(200, upload, "audio/wav")
        if path != PATH:
            return Reply.json({"error": "not found"}, status=404)
        if method != "POST":
            return Reply.json({"error": "method not allowed"}, status=405)

        given = (headers.get("Authorization") or "").encode("latin-1", "replace")
        if not hmac.compare_digest(given, b"Bearer " + self.token.encode("latin-1")):
            return Reply.json({"error": "invalid token"}, status=401)
        parts = parse_form(headers.get("Content-Type"), body)
        if parts is None or len(parts) != 1:
            return Reply.json({"error": "expected a form with one part"}, status=400)
        part_headers, content = parts[0]
        if (part_headers.get("content-disposition") != 'form-data; name="file"; filename="10sec.wav"'
                or part_headers.get("content-type") != "application/octet-stream"):
            return Reply.json({"error": "expected the part \"file\" named 10sec.wav"}, status=400)
        with self.lock:
            self.last_upload = content
            # CLOCK_MONOTONIC in seconds (the clock of Qt's QElapsedTimer as
            # well): when the request's head had come, and when all of it.
            self.last_form = {"contentType": headers.get("Content-Type"), "part": part_headers,
                              "arrivedAt": getattr(headers, "arrived_at", None),
                              "receivedAt": time.monotonic()}
            self.uploads += 1
            reply_body = self.reply_body
        return Reply(200, reply_body, "text/plain; charset=utf-8")

    def no_data_reply(self):
        return Reply.json({"error": {"code": 3, "message": "speech not recognized"}})

    def control(self, command):
        if "text" in command:
            if not isinstance(command["text"], str):
                raise ValueError("\"text\" is the recognised text")
            self.reply_body = command["text"].encode("utf-8")
        if "body64" in command:
            # Any bytes at all, for bodies no JSON text can carry (a zero byte).
            if not isinstance(command["body64"], str):
                raise ValueError("\"body64\" is base64 text")
            self.reply_body = base64.b64decode(command["body64"], validate=True)
        if "size" in command:
            if not isinstance(command["size"], int) or command["size"] < 0:
                raise ValueError("\"size\" is a number of bytes")
            self.size = command["size"]
        if "location" in command:
            if command["location"] is not None and not isinstance(command["location"], str):
                raise ValueError("\"location\" is the address a redirect names")
            self.location = command["location"]

    def state(self):
        return {"uploads": self.uploads, "replyBytes": len(self.reply_body),
                "lastForm": self.last_form, "size": self.size, "location": self.location}

    def handshake_delay(self):
        with self.lock:
            slow = self.behaviour.mode == "slowhandshake"
            return self.behaviour.delay if slow else 0


class Handler(standin.Handler):
    def parse_request(self):
        arrived = time.monotonic()
        parsed = super().parse_request()
        if parsed:
            self.headers.arrived_at = arrived
        return parsed

    def _dispatch(self, method):
        # The last upload is read back like a log, not as a service request.
        if method == "GET" and self.path == "/__upload":
            self._send(self.service.answer("GET", "/__upload", "", b"", self.headers))
            return
        if method == "GET" and self.path == "/__form":
            with self.service.lock:
                form = dict(self.service.last_form)
            self._send(Reply.json(form))
            return
        super()._dispatch(method)

    def _send(self, reply, extra=None):
        # The hostile answers replace the answer to an accepted upload.
        if not (self.command == "POST" and urlsplit(self.path).path == PATH and reply.status == 200):
            super()._send(reply, extra)
            return
        with self.service.lock:
            mode = self.service.behaviour.mode_for("recognize")
            size = self.service.size
            location = self.service.location
        if mode == "hugebody":
            self._send_filler(size)
            return
        if mode == "gzipbody":
            reply = Reply(200, gzip_of_filler(size), "text/plain; charset=utf-8")
            extra = {"Content-Encoding": "gzip"}
        elif mode.startswith("redirect"):
            if location is None:
                location = "http://127.0.0.1:%d%s" % (self.server.server_address[1], PATH)
            reply = Reply(int(mode[len("redirect"):]), "Moved to " + location,
                          "text/plain; charset=utf-8")
            extra = {"Location": location}
        super()._send(reply, extra)

    def _send_filler(self, size):
        """Status 200 with `size` bytes of text, written piece by piece until
        all is sent or the client gives up."""
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            for piece in filler(size):
                self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def main():
    parser = standin.common_arguments(__doc__.splitlines()[0])
    parser.add_argument("--token", required=True, help="the bearer token the service accepts")
    args = parser.parse_args()
    standin.serve(SpeechService(args.token), args.port, args.cert_dir, handler=Handler)


if __name__ == "__main__":
    main()
