#!/usr/bin/env python3
"""A local FTP server for tests: one account over a given folder, on 127.0.0.1.

    ftp_test_server.py ROOT USER PASSWORD PORT_FILE COMMAND_LOG [--no-replace-rename] [--port=N] [--throttle=BYTES_PER_SECOND]
                       [--extra-listing=FOLDER/LINE ...]

Listens on port N (a free port by default) and writes its number to PORT_FILE once it accepts
connections. Every
command a client sends is appended to COMMAND_LOG, one line each (the password replaced by
"****"). --throttle limits each data connection to that many bytes a second. With
--no-replace-rename, RNTO onto an existing name is refused (550) as some servers do. Each
--extra-listing adds LINE to every listing of a folder named FOLDER, as a hostile server might.
Runs until killed.
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password, port_file, command_log = sys.argv[1:6]
    options = sys.argv[6:]
    no_replace_rename = "--no-replace-rename" in options
    port = 0
    throttle = 0
    extra_listing = {}
    for option in options:
        if option.startswith("--port="):
            port = int(option[len("--port="):])
        if option.startswith("--throttle="):
            throttle = int(option[len("--throttle="):])
        if option.startswith("--extra-listing="):
            folder, line = option[len("--extra-listing="):].split("/", 1)
            extra_listing.setdefault(folder, []).append(line)
    logging.basicConfig(level=logging.CRITICAL)

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    log = open(command_log, "a", buffering=1, encoding="utf-8", errors="surrogateescape")

    class RecordingHandler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            log.write(("PASS ****" if cmd == "PASS" else line) + "\n")
            if no_replace_rename and cmd == "RNTO" and self._rnfr is not None:
                target = self.fs.ftp2fs(self.fs.ftpnorm(arg))
                if os.path.lexists(target):
                    self.respond("550 Target exists.")
                    self._rnfr = None
                    return
            super().pre_process_command(line, cmd, arg)

    class ExtraListingFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            yield from super().format_list(basedir, listing, ignore_err)
            for line in extra_listing.get(os.path.basename(os.path.normpath(basedir)), []):
                yield (line + "\r\n").encode("utf8")

    RecordingHandler.authorizer = authorizer
    RecordingHandler.abstracted_fs = ExtraListingFS
    RecordingHandler.banner = "test server ready"
    RecordingHandler.use_encoding = "utf8"
    if throttle:
        class Throttled(ThrottledDTPHandler):
            read_limit = throttle
            write_limit = throttle
        RecordingHandler.dtp_handler = Throttled
    FTPServer.allow_reuse_address = True
    server = FTPServer(("127.0.0.1", port), RecordingHandler)
    port = server.socket.getsockname()[1]
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
