#!/usr/bin/python3
"""HTTPS server on 127.0.0.1 for tests.

usage: https_server.py ROOT CERT KEY LOG

Prints its port on one line once it listens. GET /x answers the file ROOT/x (404 when it
is missing); when ROOT/x.stall exists it sends the headers and a few bytes, then stalls; when
ROOT/x.hold exists it sends the headers and a few bytes, then the rest once that file is gone;
when ROOT/x.nolength exists the body goes without a length.
POST answers 204. Every request is appended to LOG as one JSON line with "method", "path",
"contentType" and "body". It exits when its standard input closes.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

root, cert, key, log_path = sys.argv[1:5]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def setup(self):
        # The handshake runs in the connection's own thread: in the accepting thread one slow
        # or stalled client would hold every later connection back.
        self.request.settimeout(60)
        self.request.do_handshake()
        self.request.settimeout(None)
        super().setup()

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {'method': self.command, 'path': self.path,
                 'contentType': self.headers.get('Content-Type', ''),
                 'body': body.decode('utf-8', 'replace')}
        with log_lock, open(log_path, 'a', encoding='utf-8') as log:
            log.write(json.dumps(entry) + '\n')

    def do_GET(self):
        self.record(b'')
        path = os.path.join(root, self.path.lstrip('/').split('?')[0])
        if not os.path.realpath(path).startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        with open(path, 'rb') as source:
            data = source.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        if os.path.exists(path + '.stall'):
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[:16])
            self.wfile.flush()
            time.sleep(30)
            return
        if os.path.exists(path + '.hold'):
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            try:
                self.wfile.write(data[:16])
                self.wfile.flush()
                deadline = time.monotonic() + 60
                while os.path.exists(path + '.hold') and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.wfile.write(data[16:])
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        if os.path.exists(path + '.nolength'):
            self.send_header('Connection', 'close')
            self.end_headers()
            self.close_connection = True
        else:
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        self.record(self.rfile.read(length))
        self.send_response(204)
        self.send_header('Content-Length', '0')
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(('127.0.0.1', 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
