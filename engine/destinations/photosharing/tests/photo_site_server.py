#!/usr/bin/env python3
"""A local stand-in for the photo sites, for the engine's tests.

Usage: photo_site_server.py <folder>

Listens on 127.0.0.1 on a free port and prints the port on its first line. Every request is
appended to <folder>/requests.jsonl as one JSON object: method, path, query (a list of
[name, value] pairs in order) and, for a multipart POST, parts (a list of {name, filename,
content_type, size, text}) in order. What to answer is read from <folder>/answers.json at each
request: {"<key>": {"status": 200, "body": "...", "stall": seconds, "headers": {...}}} (or, in place
of "body", "file": the path of a file whose bytes are the answer, with "content_type"), where the
key is the REST "method" of the query, or the path ("/services/upload/", ...), or "default".
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
LOCK = threading.Lock()


def answer_for(key):
    try:
        with open(os.path.join(FOLDER, "answers.json"), encoding="utf-8") as f:
            answers = json.load(f)
    except (OSError, ValueError):
        answers = {}
    return answers.get(key) or answers.get("default") or {"status": 200, "body": "<rsp stat=\"ok\"/>"}


def record(entry):
    with LOCK:
        with open(os.path.join(FOLDER, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def handle_any(self, with_body):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        key = dict(query).get("method") or url.path
        answer = answer_for(key)
        if answer.get("stall"):
            time.sleep(float(answer["stall"]))
        entry = {"method": self.command, "path": url.path, "query": query, "raw_query": url.query}
        if with_body:
            body = self.read_body()
            message = BytesParser(policy=HTTP).parsebytes(
                b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
            parts = []
            if message.is_multipart():
                for part in message.iter_parts():
                    payload = part.get_payload(decode=True) or b""
                    parts.append({"name": part.get_param("name", header="content-disposition"),
                                  "filename": part.get_filename(),
                                  "content_type": part["content-type"] and part.get_content_type(),
                                  "size": len(payload),
                                  "text": payload.decode("utf-8", "replace") if part.get_filename() is None else None})
            entry["parts"] = parts
        record(entry)
        data = answer.get("body", "").encode("utf-8")
        content_type = "text/xml; charset=utf-8"
        if answer.get("file"):
            with open(answer["file"], "rb") as f:
                data = f.read()
            content_type = answer.get("content_type", "application/octet-stream")
        try:
            self.send_response(int(answer.get("status", 200)))
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        self.handle_any(False)

    def do_POST(self):
        self.handle_any(True)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
