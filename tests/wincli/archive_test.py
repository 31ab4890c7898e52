#!/usr/bin/env python3
"""The Windows archive as a user gets it: made by cpack, unpacked into a
folder of its own, and netdetect.exe run from there under Wine: a check
against a server on 127.0.0.1 that takes the connection (exit 0, the server
named). netdetect.exe finds netdetect.dll beside itself, so nothing of the
build tree is used.

    archive_test.py --cpack CPACK --build BUILD_DIR --work WORK_DIR -- EMULATOR...
"""
import argparse
import glob
import os
import shutil
import socket
import subprocess
import sys
import threading
import zipfile

EXPECTED_FILES = {"netdetect.exe", "netdetect.dll", "README.md", "LICENSE"}


def fail(message):
    print("archive: " + message, file=sys.stderr)
    sys.exit(1)


def make_archive(cpack, build, work):
    subprocess.run([cpack, "-G", "ZIP", "-B", work], cwd=build, check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    archives = glob.glob(os.path.join(work, "netdetect-*-win32.zip"))
    if len(archives) != 1:
        fail("cpack made %s, not one netdetect-*-win32.zip" % archives)
    return archives[0]


def unpack(archive, into):
    """The one folder at the top of the archive, unpacked; its files are those
    a user needs and no more."""
    with zipfile.ZipFile(archive) as zipped:
        names = [n for n in zipped.namelist() if not n.endswith("/")]
        tops = {n.split("/", 1)[0] for n in names}
        if len(tops) != 1 or any("/" not in n for n in names):
            fail("the archive is not one folder: %s" % names)
        files = {n.split("/", 1)[1] for n in names}
        if files != EXPECTED_FILES:
            fail("the archive holds %s, not %s" % (sorted(files), sorted(EXPECTED_FILES)))
        zipped.extractall(into)
    folder = os.path.join(into, tops.pop())
    with open(os.path.join(folder, "LICENSE"), encoding="utf-8") as licence:
        if "MIT License" not in licence.read():
            fail("LICENSE is not the MIT licence")
    return folder


class Server:
    """Takes connections on 127.0.0.1 and closes them, on a thread of its own
    that ends with the listening socket."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.accepted = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d/" % self.listener.getsockname()[1]

    def run(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            self.accepted += 1
            peer.close()

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    folder = unpack(make_archive(args.cpack, args.build, args.work),
                    os.path.join(args.work, "unpacked"))

    environment = dict(os.environ)
    environment.pop("NETDETECT_MODULE", None)  # the module beside the program
    server = Server()
    try:
        url = server.url()
        result = subprocess.run(
            args.emulator + [os.path.join(folder, "netdetect.exe"), "check", "--config", "NUL",
                             "--server", url, "--probe", "connect"],
            cwd=folder, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
            text=True, timeout=60)
    finally:
        server.close()
    expected = "internet:  reachable: %s answered (TCP connect)\n" % url
    if result.returncode != 0 or expected not in result.stdout or server.accepted < 1:
        fail("netdetect.exe check from %s: exit %d, %d connections\n%s%s"
             % (folder, result.returncode, server.accepted, result.stdout, result.stderr))
    print("netdetect.exe from %s: %s" % (folder, result.stdout.splitlines()[1]))


if __name__ == "__main__":
    main()
