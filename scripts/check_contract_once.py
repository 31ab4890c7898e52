#!/usr/bin/env python3
"""Every fact of the host boundary stands in exactly one source file.

Reads the trace texts of hostapi/hostapi/trace_texts.h, and the values of a
few other contract constants, and fails when any of them appears literally
in a second tracked source file (documentation aside): a copy would drift
from the one the module and the host use.

Usage: check_contract_once.py SOURCE_TREE
"""
import re
import subprocess
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.py', '.sh', '.cmake', '.txt')
# Constants whose literal value is the fact (the trace texts are read below).
CONSTANTS = [
    ('hostapi/hostapi/host.h', 'kHostTimeAtUnixEpoch'),
    ('hostapi/hostapi/netdetect.h', 'kDialupSwitchKey'),
    ('hostapi/hostapi/netdetect.h', 'kDialupSwitchValue'),
]


def literal_of(text, name):
    match = re.search(name + r'\s*=\s*("(?:[^"\\]|\\.)*"|[0-9A-Fa-fxX]+ULL)', text)
    return match.group(1).strip('"') if match else None


def main():
    tree = sys.argv[1]
    listed = subprocess.run(['git', '-C', tree, 'ls-files'], capture_output=True, text=True)
    if listed.returncode != 0:
        print('not a git work tree; nothing checked')
        return 0
    files = [f for f in listed.stdout.split() if f.endswith(SOURCE_SUFFIXES)]
    contents = {}
    for f in files:
        with open(f'{tree}/{f}', encoding='utf-8', errors='replace') as handle:
            contents[f] = handle.read()

    facts = re.findall(r'TraceText<[^;{]*?>\s+k\w+\{[^,]+,\s*"((?:[^"\\]|\\.)*)"',
                       contents['hostapi/hostapi/trace_texts.h'])
    if not facts:
        print('hostapi/hostapi/trace_texts.h: no trace texts found')
        return 1
    for header, name in CONSTANTS:
        value = literal_of(contents[header], name)
        if value is None:
            print(f'{header}: {name} not found')
            return 1
        facts.append(value)

    failed = 0
    for fact in facts:
        holders = [f for f, text in contents.items() if fact in text]
        if len(holders) != 1:
            failed += 1
            print(f'{fact!r} stands in {len(holders)} files: {", ".join(holders)}')
    print(f'{len(facts)} contract facts checked, {failed} not in exactly one file')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
