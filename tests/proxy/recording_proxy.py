#!/usr/bin/env python3
"""A forwarding HTTP proxy on loopback that records every request line.

Requests through a proxy name the absolute URI ("GET http://host:port/path"):
each request line is appended to the log as it arrives. Only http:// addresses
on 127.0.0.1 are forwarded; anything else (another host, CONNECT) is answered
502 and logged with the prefix "REFUSED ", so a test never reaches off this
machine. Addresses whose path starts with /__proxy-auth/ are answered 407, as a
proxy that wants a password answers.

    recording_proxy.py --log FILE --port-file FILE
"""
import argparse
import os
import http.client
import http.server
import signal
import sys
import threading
import urllib.parse

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authenticate",
              "proxy-authorization", "te", "trailers", "transfer-encoding", "upgrade"}


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    log_path = None

    def log_message(self, fmt, *args):
        pass

    def record(self, line):
        with self.log_lock, open(self.log_path, "a", encoding="latin-1") as f:
            f.write(line + "\n")

    def refuse(self):
        self.record("REFUSED %s %s" % (self.command, self.path))
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def forward(self):
        url = urllib.parse.urlsplit(self.path)
        if url.scheme != "http" or url.hostname != "127.0.0.1":
            return self.refuse()
        self.record("%s %s" % (self.command, self.path))
        if url.path.startswith("/__proxy-auth/"):
            # A proxy that wants a password before it forwards anything.
            self.send_response(407, "Proxy Authentication Required")
            self.send_header("Proxy-Authenticate", 'Basic realm="varlen-test"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        target = url.path + ("?" + url.query if url.query else "")
        upstream = http.client.HTTPConnection("127.0.0.1", url.port or 80, timeout=60)
        try:
            upstream.request(self.command, target or "/", body=body, headers=headers)
            answer = upstream.getresponse()
            data = answer.read()
        except OSError:
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        finally:
            upstream.close()
        self.send_response(answer.status, answer.reason)
        for k, v in answer.getheaders():
            if k.lower() not in HOP_BY_HOP and k.lower() != "content-length":
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_HEAD = forward

    def do_CONNECT(self):
        self.refuse()
        self.close_connection = True


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args(argv)
    Proxy.log_path = args.log
    open(args.log, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
