#!/usr/bin/env python3
"""The compiler refuses each planted break of a contract.

Compiles FIXTURE for syntax with COMPILER and its FLAGS: once with no plant,
which must compile, then once per "// PLANT n: pattern" line of the fixture
with -DPLANT=n, which must fail with a diagnostic matching the pattern (a
regular expression). A plant that compiles, or fails for another reason, is
a check that no longer guards anything.

Usage: compile_fails.py FIXTURE COMPILER [FLAGS...]
"""
import re
import subprocess
import sys


def compile_once(command, plant):
    defines = [f'-DPLANT={plant}'] if plant else []
    return subprocess.run(command + defines, capture_output=True, text=True)


def main():
    fixture, compiler, flags = sys.argv[1], sys.argv[2], sys.argv[3:]
    command = [compiler, *flags, '-fsyntax-only', fixture]
    with open(fixture, encoding='utf-8') as handle:
        plants = re.findall(r'^// PLANT (\d+): (\S.*?)(?:\s{2,}\(.*\))?$', handle.read(), re.M)
    if not plants:
        print(f'{fixture}: no plants')
        return 1
    clean = compile_once(command, None)
    if clean.returncode != 0:
        print(f'{fixture} does not compile without a plant:\n{clean.stderr}')
        return 1
    failed = 0
    for number, pattern in plants:
        result = compile_once(command, number)
        if result.returncode == 0:
            failed += 1
            print(f'PLANT {number} compiled: nothing refuses it')
        elif not re.search(pattern, result.stderr):
            failed += 1
            print(f'PLANT {number} failed without /{pattern}/:\n{result.stderr}')
        else:
            print(f'PLANT {number} refused: /{pattern}/')
    print(f'{len(plants)} plants, {failed} not refused as expected')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
