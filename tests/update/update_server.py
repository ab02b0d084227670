#!/usr/bin/env python3
"""Local test server for the update check.

Listens on 127.0.0.1 on free ports: plain HTTP, HTTPS with a certificate of a test CA, HTTPS
with an expired, a wrong-host and an untrusted certificate, and an HTTP proxy. The certificates
are made with openssl in CERT_DIR when the server starts. It prints one line,
"PORTS plain=N tls=N expired=N wronghost=N untrusted=N proxy=N", then serves until it is ended.

The first path segment picks the case; the service's own path ("api/updates") follows it:
  /svc/...        the reply for the request's app_key from REPLIES (a JSON file read at every
                  request: {"app_key": reply}, a reply being an object or a text); unknown key: 404
  /echo/...       a JSON object describing the request as received (line, headers, body bytes)
  /hang/...       reads the request and never answers
  /midbody/...    announces 1000 bytes, sends 10 and closes the connection
  /stall/...      announces 1000 bytes, sends 10 and then nothing
  /404/..., /500/...   an HTML error page
  /malformed/..., /array/..., /wrongtypes/...   replies that are not a usable answer
  /big/...        a 10 MB answer
  /loop/...       redirects to itself
  /toftp/...      redirects to an ftp:// address
  /tohttp/...     redirects to the plain HTTP server's /echo/
  /redirect/...   redirects to /echo/ on the same server
The proxy answers every request itself with "via proxy: <request line>".
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]  # quick to make


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    if os.path.exists(os.path.join(folder, "done")):
        return
    subj = lambda cn: ["-subj", "/CN=" + cn]
    # The test CA, and a second CA nobody trusts.
    for ca in ("ca", "rogue"):
        openssl("req", "-x509", *KEY, "-nodes", "-keyout", ca + ".key",
                "-out", ca + ".pem", "-days", "2", *subj("Zepho7 test " + ca), cwd=folder)
    leaves = {  # name: (issuer, subject alternative names, days)
        "good": ("ca", "IP:127.0.0.1,DNS:localhost", "2"),
        "expired": ("ca", "IP:127.0.0.1,DNS:localhost", "-1"),
        "wronghost": ("ca", "DNS:updates.example.org", "2"),
        "untrusted": ("rogue", "IP:127.0.0.1,DNS:localhost", "2"),
    }
    for name, (issuer, san, days) in leaves.items():
        openssl("req", *KEY, "-nodes", "-keyout", name + ".key", "-out",
                name + ".csr", *subj(name), cwd=folder)
        with open(os.path.join(folder, name + ".ext"), "w") as ext:
            ext.write("subjectAltName=" + san + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey",
                issuer + ".key", "-CAcreateserial", "-out", name + ".pem", "-days", days,
                "-extfile", name + ".ext", cwd=folder)
    open(os.path.join(folder, "done"), "w").close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "Zepho7TestServer"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, code, body, content_type="application/json"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, to):
        self.send_response(302)
        self.send_header("Location", to)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.handle_case()

    def do_POST(self):
        self.handle_case()

    def handle_case(self):
        body = self.read_body()
        case = self.path.strip("/").split("/")[0]
        if case == "svc":
            fields = dict(p.split("=", 1) for p in body.rstrip(b"\0").decode().split("&") if "=" in p)
            with open(self.server.replies) as f:
                replies = json.load(f)
            answer = replies.get(fields.get("app_key", ""))
            if answer is None:
                self.reply(404, "<html><body>unknown</body></html>", "text/html")
            else:
                delay = replies.get("delay_ms", 0)
                if delay:
                    time.sleep(delay / 1000)
                self.reply(200, answer if isinstance(answer, str) else json.dumps(answer))
        elif case == "echo":
            self.reply(200, json.dumps({
                "line": self.requestline,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": list(body),
            }))
        elif case == "hang":
            time.sleep(3600)
        elif case in ("midbody", "stall"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"{\"name\": \"")
            self.wfile.flush()
            if case == "stall":
                time.sleep(3600)
            self.close_connection = True
        elif case in ("404", "500"):
            self.reply(int(case), "<html><body><h1>Error %s</h1></body></html>" % case,
                       "text/html")
        elif case == "malformed":
            self.reply(200, "{\"name\": \"x\", \"version\": ")
        elif case == "array":
            self.reply(200, "[{\"name\": \"x\", \"version\": \"0200\"}]")
        elif case == "wrongtypes":
            self.reply(200, json.dumps({"name": "x.bin", "version": 512, "path": "https://a/x"}))
        elif case == "big":
            chunk = b"x" * 65536
            self.send_response(200)
            self.send_header("Content-Length", str(160 * len(chunk)))
            self.end_headers()
            try:
                for _ in range(160):
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client stops reading once its buffer is full
        elif case == "loop":
            self.redirect(self.path)
        elif case == "toftp":
            self.redirect("ftp://127.0.0.1/x")
        elif case == "tohttp":
            self.redirect("http://127.0.0.1:%d/echo/" % self.server.plain_port)
        elif case == "redirect":
            self.redirect("/echo/")
        else:
            self.reply(404, "<html><body>no such case</body></html>", "text/html")


class ProxyHandler(Handler):
    def handle_case(self):
        self.read_body()
        self.reply(200, "via proxy: " + self.requestline, "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that go away early (cut replies, failed handshakes) are part of the tests


def start(handler, args, context=None):
    server = Server(("127.0.0.1", 0), handler)
    server.replies = args.replies
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--replies", default=os.devnull)
    args = parser.parse_args()
    make_certificates(args.certs)

    servers = {"plain": start(Handler, args), "proxy": start(ProxyHandler, args)}
    for name in ("good", "expired", "wronghost", "untrusted"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.certs, name + ".pem"),
                                os.path.join(args.certs, name + ".key"))
        servers["tls" if name == "good" else name] = start(Handler, args, context)
    for server in servers.values():
        server.plain_port = servers["plain"].server_address[1]
    print("PORTS " + " ".join("%s=%d" % (n, s.server_address[1]) for n, s in servers.items()),
          flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our input or ends us
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
