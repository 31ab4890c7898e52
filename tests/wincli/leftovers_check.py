#!/usr/bin/env python3
"""Fails when the Wine prefix holds anything of netdetect.exe's once every
Windows test has ended and the prefix's server has stopped (so that its
registry is written out): a module copy in a user's temporary folder, or the
key of the dial-up switch, which no test leaves behind.

    leftovers_check.py PREFIX
"""
import pathlib
import sys


def main() -> int:
    prefix = pathlib.Path(sys.argv[1])
    found = [str(p) for p in prefix.glob("drive_c/users/*/Temp/ndmodule-*")]
    registry = prefix / "system.reg"
    if registry.exists():
        for line in registry.read_text(encoding="utf-8", errors="replace").splitlines():
            if line.lower().startswith("[software\\\\zanderothlab"):
                found.append(f"{registry}: {line}")
    for item in found:
        print(f"left behind: {item}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
