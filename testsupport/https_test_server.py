#!/usr/bin/env python3
"""A local HTTPS server for tests.

Usage: https_test_server.py <folder> <certificate.pem> <key.pem>

Listens on 127.0.0.1 on a free port and prints the port on its first line. Every request is
appended to <folder>/requests.jsonl as one JSON object: method, path, raw_query (as sent) and
query (a list of [name, value] pairs, decoded, in order). What to answer is read from
<folder>/answers.json at each request: {"<path>": {"status": 200, "body": "...", "fill": bytes,
"stall": seconds, "location": address}}, where the key is the request's path or "default"; "fill" answers that many
bytes of "a" instead of the body, "stall" waits before answering, "location" adds that header.
"""
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
LOCK = threading.Lock()


def answer_for(key):
    try:
        with open(os.path.join(FOLDER, "answers.json"), encoding="utf-8") as f:
            answers = json.load(f)
    except (OSError, ValueError):
        answers = {}
    return answers.get(key) or answers.get("default") or {"status": 200, "body": ""}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        entry = {"method": self.command, "path": url.path, "raw_query": url.query,
                 "query": urllib.parse.parse_qsl(url.query, keep_blank_values=True)}
        with LOCK:
            with open(os.path.join(FOLDER, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
        answer = answer_for(url.path)
        if answer.get("stall"):
            time.sleep(float(answer["stall"]))
        data = b"a" * int(answer["fill"]) if answer.get("fill") else answer.get("body", "").encode("utf-8")
        try:
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            if answer.get("location"):
                self.send_header("Location", answer["location"])
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
