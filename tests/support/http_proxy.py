#!/usr/bin/env python3
"""Forward HTTP proxy for the tests, on 127.0.0.1.

Requests in proxy form ("GET http://any.host:port/path HTTP/1.1") are logged and handed to the test HTTP
server (--upstream-port on 127.0.0.1) whatever host they name, so tests can use made-up host names; the
answer comes back with "Via: 1.1 kel-test-proxy". It never connects anywhere else, and refuses CONNECT.
Requests in origin form are its control calls: /_proxy/log?since=N (JSON list) and /_proxy/count.
The chosen port is written to --port-file once the proxy listens.
"""
import argparse
import http.client
import json
import os
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
LOG = []
UPSTREAM = 0
HOP_BY_HOP = {"connection", "proxy-connection", "keep-alive", "proxy-authorization", "te", "trailer",
              "transfer-encoding", "upgrade"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KelTestProxy/1.0"

    def log_message(self, fmt, *args):
        pass

    def _reply(self, status, body, ctype="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        target = urllib.parse.urlsplit(self.path)
        if not target.scheme:
            query = urllib.parse.parse_qs(target.query)
            if target.path == "/_proxy/log":
                since = int(query.get("since", ["0"])[0])
                with LOCK:
                    entries = LOG[since:]
                return self._reply(200, json.dumps(entries).encode("utf-8"), "application/json")
            if target.path == "/_proxy/count":
                with LOCK:
                    n = len(LOG)
                return self._reply(200, str(n).encode("ascii"))
            return self._reply(400, b"not a proxy request")
        with LOCK:
            LOG.append({"n": len(LOG), "method": self.command, "url": self.path,
                        "headers": [[k, v] for k, v in self.headers.items()]})
        if target.scheme != "http":
            return self._reply(502, b"only http is proxied")
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        try:
            conn = http.client.HTTPConnection("127.0.0.1", UPSTREAM, timeout=30)
            conn.request(self.command, path, body=body if body else None, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            conn.close()
        except OSError as e:
            return self._reply(502, ("upstream failed: %s" % e).encode("utf-8"))
        self.send_response(resp.status, resp.reason)
        for k, v in resp.getheaders():
            if k.lower() not in HOP_BY_HOP and k.lower() not in ("content-length", "server", "date"):
                self.send_header(k, v)
        self.send_header("Via", "1.1 kel-test-proxy")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_CONNECT(self):
        with LOCK:
            LOG.append({"n": len(LOG), "method": "CONNECT", "url": self.path, "headers": []})
        self._reply(405, b"CONNECT is not supported")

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
    global UPSTREAM
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--upstream-port", type=int, required=True)
    args = ap.parse_args()
    UPSTREAM = args.upstream_port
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
