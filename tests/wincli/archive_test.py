#!/usr/bin/env python3
"""The Windows archive as a user gets it: made by the build's netdetect_zip
target, unpacked into a folder of its own, and netdetect.exe run from there
under Wine: each command's --help, and the error of a bad configuration
file, name only what Windows has and files the folder holds, and a check
against a server on 127.0.0.1 that takes the connection exits 0, the server
named. netdetect.exe finds netdetect.dll beside itself, so nothing of the
build tree is used. Then the archive made again by a second build of the
same sources in another folder: the two are the same, byte for byte.

    archive_test.py --build BUILD_DIR --source SOURCE_DIR --work WORK_DIR -- EMULATOR...
"""
import argparse
import filecmp
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import zipfile

EXPECTED_FILES = {"netdetect.exe", "netdetect.dll", "README.txt", "netdetect.html", "LICENSE.txt"}
# What only the Linux command has, or names: the registry file, the manual
# page, Linux paths and signals, the Linux module file.
LINUX_ONLY = re.compile(r"--registry|netdetect\(1\)|/dev/null|/etc/|XDG_|SIGTERM|SIGINT|\.so\b|scripts/")


def fail(message):
    print("archive: " + message, file=sys.stderr)
    sys.exit(1)


def make_archive(build):
    subprocess.run(["cmake", "--build", build, "--target", "netdetect_zip"], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    archives = glob.glob(os.path.join(build, "netdetect-*-win32.zip"))
    if len(archives) != 1:
        fail("the build made %s, not one netdetect-*-win32.zip" % archives)
    return archives[0]


def second_archive(source, build, work):
    """The archive of a second build of the same sources, in another folder,
    with the first build's compilers and type."""
    cache = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            cache[name.split(":")[0]] = value
    second = os.path.join(work, "second build")
    subprocess.run(["cmake", "-S", source, "-B", second, "-G", "Ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=" + cache["CMAKE_TOOLCHAIN_FILE"],
                    "-DCMAKE_BUILD_TYPE=" + cache["CMAKE_BUILD_TYPE"],
                    "-DNETDETECT_TESTS=OFF", "-DNETDETECT_BENCH=OFF"],
                   check=True, stdout=subprocess.DEVNULL, timeout=300)
    return make_archive(second)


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
    with open(os.path.join(folder, "LICENSE.txt"), encoding="utf-8") as licence:
        if "MIT License" not in licence.read():
            fail("LICENSE.txt is not the MIT licence")
    return folder


def check_words(what, text, folder):
    """Nothing Linux-only, and every file of ours named is in the folder."""
    if LINUX_ONLY.search(text):
        fail("%s names %r, which Windows has not:\n%s" % (what, LINUX_ONLY.search(text).group(0), text))
    for name in set(re.findall(r"\b(?:netdetect[\w.-]*|README|LICENSE)\.(?:html|txt|exe|dll)\b", text)):
        if not os.path.exists(os.path.join(folder, name)):
            fail("%s names %s, which the folder lacks" % (what, name))


def check_help(emulator, folder, environment):
    for command in ([], ["check"], ["watch"], ["wait"]):
        shown = subprocess.run(emulator + [os.path.join(folder, "netdetect.exe"), *command, "--help"],
                               cwd=folder, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=60)
        what = " ".join(["netdetect.exe", *command, "--help"])
        if shown.returncode != 0 or "--server" not in shown.stdout and command:
            fail("%s: exit %d\n%s%s" % (what, shown.returncode, shown.stdout, shown.stderr))
        check_words(what, shown.stdout, folder)
    # A problem of a configuration file points to the manual that ships.
    bad = os.path.join(folder, "..", "bad.toml")
    with open(bad, "w") as f:
        f.write("no_such_key = 1\n")
    refused = subprocess.run(emulator + [os.path.join(folder, "netdetect.exe"), "check", "--config", bad],
                             cwd=folder, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=60)
    if refused.returncode != 2 or "CONFIGURATION FILE in netdetect.html" not in refused.stderr:
        fail("a bad configuration file: exit %d\n%s" % (refused.returncode, refused.stderr))
    check_words("the configuration file's error", refused.stderr.replace(bad, "bad.toml"), folder)
    with open(os.path.join(folder, "README.txt"), encoding="utf-8") as readme:
        text = readme.read()
    check_words("README.txt", text, folder)
    if "netdetect.html" not in text:
        fail("README.txt does not say where the manual is")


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
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    archive = make_archive(args.build)
    folder = unpack(archive, os.path.join(args.work, "unpacked"))

    environment = dict(os.environ)
    environment.pop("NETDETECT_MODULE", None)  # the module beside the program
    check_help(args.emulator, folder, environment)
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

    again = second_archive(args.source, args.build, args.work)
    if not filecmp.cmp(archive, again, shallow=False):
        if shutil.which("diffoscope"):
            shown = subprocess.run(["diffoscope", "--text", "-", archive, again], capture_output=True,
                                   text=True, timeout=300)
            print("\n".join(shown.stdout.splitlines()[:40]))
        fail("two builds of the same sources made different archives: %s, %s" % (archive, again))
    print("a second build in %s made the same archive" % os.path.dirname(again))


if __name__ == "__main__":
    main()
