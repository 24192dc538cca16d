#!/usr/bin/env python3
# A throwaway RFC 3161 time-stamp authority on 127.0.0.1 for the release test:
# each POST is a time-stamp query, answered by `openssl ts -reply` with the
# authority that CONFIG names. Writes its port to PORT_FILE once it listens.
# With --fail-after N it answers N queries and refuses every later one with
# HTTP 500, so a release can be made to fail after it has signed N files.
#   timestamp_authority.py CONFIG PORT_FILE [--fail-after N]
import argparse
import http.server
import os
import subprocess
import tempfile

arguments = argparse.ArgumentParser()
arguments.add_argument("config")
arguments.add_argument("port_file")
arguments.add_argument("--fail-after", type=int, default=-1)
options = arguments.parse_args()
answered = 0


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global answered
        query = self.rfile.read(int(self.headers["Content-Length"]))
        if options.fail_after >= 0 and answered >= options.fail_after:
            self.send_error(500, "this authority is told to fail")
            return
        with tempfile.TemporaryDirectory() as work:
            query_file = os.path.join(work, "query")
            reply_file = os.path.join(work, "reply")
            with open(query_file, "wb") as out:
                out.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", options.config,
                                   "-queryfile", query_file, "-out", reply_file],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                lines = made.stderr.strip().splitlines() or ["openssl ts failed"]
                self.send_error(500, lines[-1])
                return
            with open(reply_file, "rb") as source:
                reply = source.read()
        answered += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
# Written whole, then renamed: a reader never sees half a port number.
with open(options.port_file + ".tmp", "w") as out:
    out.write(str(server.server_port))
os.rename(options.port_file + ".tmp", options.port_file)
server.serve_forever()
