#!/usr/bin/env python3
"""Writes the Windows archive: one folder of the given files, the programs
stripped, every entry dated with the latest changelog entry's time, in a
fixed order with fixed attributes, so that the same sources give the same
archive whichever folder, user or hour built it.

    make_zip.py --output ZIP --folder NAME --changelog CHANGELOG --strip STRIP \\
                SOURCE=NAME_IN_FOLDER...
"""
import argparse
import datetime
import email.utils
import os
import re
import subprocess
import sys
import tempfile
import zipfile

sys.dont_write_bytecode = True  # leave no cache beside the build script

PROGRAMS = (".exe", ".dll")


def release_time(changelog):
    """The latest entry's date, in UTC."""
    with open(changelog, encoding="utf-8") as f:
        trailer = re.search(r"(?m)^ -- .*>  (.*)$", f.read())
    if trailer is None:
        sys.exit("%s: no trailer line with a date" % changelog)
    return email.utils.parsedate_to_datetime(trailer.group(1)).astimezone(datetime.timezone.utc)


def entry(name, when, mode):
    info = zipfile.ZipInfo(name, date_time=when)
    info.create_system = 3  # attributes as Unix modes, whoever builds it
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--strip", required=True)
    parser.add_argument("files", nargs="+", metavar="SOURCE=NAME")
    args = parser.parse_args()

    released = release_time(args.changelog)
    when = released.timetuple()[:6]  # a zip entry's date and time
    # strip writes a PE image's header anew, with the time it runs unless
    # SOURCE_DATE_EPOCH names one.
    strip_environment = dict(os.environ, SOURCE_DATE_EPOCH=str(int(released.timestamp())))
    pairs = sorted((name, source) for source, name in (f.rsplit("=", 1) for f in args.files))
    partial = args.output + ".part"
    with tempfile.TemporaryDirectory() as scratch, zipfile.ZipFile(partial, "w") as archive:
        archive.writestr(entry(args.folder + "/", when, 0o40755), b"")
        for name, source in pairs:
            if name.endswith(PROGRAMS):
                stripped = os.path.join(scratch, name)
                subprocess.run([args.strip, "-o", stripped, source], check=True, env=strip_environment)
                source = stripped
            with open(source, "rb") as f:
                data = f.read()
            archive.writestr(entry(args.folder + "/" + name, when, 0o100644), data, zipfile.ZIP_DEFLATED, 9)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main()
