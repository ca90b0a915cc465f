#!/usr/bin/env python3
"""HTTP server for the tests, on 127.0.0.1.

It logs every raw request and answers from three sources:
  /_/...          built-in scripted answers (status, redirect, echo, bytes, big, slow, log, count, script);
                  the tests' control calls (log, count, script) are not logged;
  scripted paths  answers registered with POST /_/script (JSON: path, status, headers, body or body_b64);
  /site/...       files under --root.

The chosen port is written to --port-file once the server listens.
"""
import argparse
import base64
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
LOG = []          # one dict per request, in arrival order
SCRIPTS = {}      # path -> answer
CONTROL_PATHS = {"/_/log", "/_/count", "/_/script"}  # the tests' own calls; not logged
ROOT = "."

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8", ".htm": "text/html; charset=utf-8", ".js": "application/javascript",
    ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif",
    ".ico": "image/x-icon", ".txt": "text/plain; charset=utf-8", ".xml": "text/xml", ".pac": "application/x-ns-proxy-autoconfig",
    ".json": "application/json",
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KelTestServer/1.0"

    def log_message(self, fmt, *args):  # quiet: the log is served, not printed
        pass

    def _record(self, body):
        entry = {
            "n": 0,
            "method": self.command,
            "path": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "raw": self.requestline + "\r\n" + "".join("%s: %s\r\n" % (k, v) for k, v in self.headers.items()),
            "body_b64": base64.b64encode(body).decode("ascii"),
            "time": time.time(),
        }
        with LOCK:
            entry["n"] = len(LOG)
            LOG.append(entry)
        return entry

    def _send(self, status, body=b"", headers=None, reason=None):
        headers = dict(headers or {})
        self.send_response(status, reason)
        if not any(k.lower() == "content-type" for k in headers):
            headers["Content-Type"] = "text/plain; charset=utf-8"
        if not any(k.lower() == "content-length" for k in headers):
            headers["Content-Length"] = str(len(body))
        for k, v in headers.items():
            for one in (v if isinstance(v, list) else [v]):
                self.send_header(k, one)
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _handle(self):
        body = self._read_body()
        url = urllib.parse.urlsplit(self.path)
        if url.path not in CONTROL_PATHS:
            self._record(body)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        q = lambda name, default="": query.get(name, [default])[0]

        with LOCK:
            scripted = SCRIPTS.get(url.path)
        if scripted is not None:
            raw = base64.b64decode(scripted["body_b64"]) if "body_b64" in scripted else scripted.get("body", "").encode("utf-8")
            if scripted.get("delay_ms"):
                time.sleep(scripted["delay_ms"] / 1000.0)
            return self._send(scripted.get("status", 200), raw, scripted.get("headers"))

        path = url.path
        if path == "/_/status":
            return self._send(int(q("code", "200")), q("body").encode("utf-8"),
                              {"Content-Type": q("type", "text/html; charset=utf-8")})
        if path == "/_/redirect":
            return self._send(int(q("code", "302")), b"", {"Location": q("to", "/")})
        if path == "/_/echo":
            data = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                    "body_b64": base64.b64encode(body).decode("ascii")}
            return self._send(200, json.dumps(data).encode("utf-8"), {"Content-Type": "application/json"})
        if path == "/_/bytes":
            return self._send(200, bytes.fromhex(q("hex")), {"Content-Type": q("type", "application/octet-stream")})
        # Path forms of bytes and big, for clients that append to the query themselves.
        if path.startswith("/_/bytes/"):
            return self._send(200, bytes.fromhex(path[len("/_/bytes/"):]), {"Content-Type": "application/octet-stream"})
        if path.startswith("/_/big/"):
            return self._send(200, b"x" * int(path[len("/_/big/"):]), {"Content-Type": "application/octet-stream"})
        if path == "/_/slow":
            time.sleep(int(q("ms", "1000")) / 1000.0)
            return self._send(200, q("body", "slow").encode("utf-8"))
        if path == "/_/log":
            since = int(q("since", "0"))
            with LOCK:
                entries = LOG[since:]
            return self._send(200, json.dumps(entries).encode("utf-8"), {"Content-Type": "application/json"})
        if path == "/_/count":
            with LOCK:
                n = len(LOG)
            return self._send(200, str(n).encode("ascii"))
        if path == "/_/script":
            answer = json.loads(body.decode("utf-8") or "{}")
            with LOCK:
                if answer.get("remove"):
                    SCRIPTS.pop(answer["path"], None)
                else:
                    SCRIPTS[answer["path"]] = answer
            return self._send(200, b"ok")
        if path.startswith("/site/"):
            rel = urllib.parse.unquote(path[len("/site/"):])
            full = os.path.realpath(os.path.join(ROOT, rel))
            if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
                return self._send(404, b"not found")
            with open(full, "rb") as f:
                data = f.read()
            ctype = CONTENT_TYPES.get(os.path.splitext(full)[1].lower(), "application/octet-stream")
            return self._send(200, data, {"Content-Type": ctype})
        return self._send(404, b"no such path")

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that went away mid-answer (a cancelled or superseded load) is part of the tests, not a fault.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ConnectionAbortedError)):
            return
        super().handle_error(request, client_address)


def main():
    global ROOT
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--root", default=".")
    args = ap.parse_args()
    ROOT = os.path.abspath(args.root)
    httpd = Server(("127.0.0.1", args.port), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(httpd.server_address[1]))
    os.replace(tmp, args.port_file)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
