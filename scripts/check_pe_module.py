#!/usr/bin/env python3
"""Checks the form of the Windows module DLL from `objdump -p`:

  - a PE32 image (pei-i386) with a non-zero entry address;
  - an export table with no function and no name;
  - a resource directory of exactly one resource: type 10 (raw data), id 1,
    language 0 (neutral), 119 bytes;
  - imports of system DLLs only (the runtime is linked in).

Usage: check_pe_module.py OBJDUMP MODULE.dll
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "ws2_32.dll", "wininet.dll",
               "iphlpapi.dll", "rasapi32.dll", "user32.dll"}


def check(dump):
    problems = []
    if not re.search(r"file format pei-i386", dump):
        problems.append("not a pei-i386 image")
    entry = re.search(r"^AddressOfEntryPoint\s+([0-9a-fA-F]+)", dump, re.M)
    if not entry or int(entry.group(1), 16) == 0:
        problems.append("entry address is 0")
    # GNU ld writes an export directory even when nothing is exported: what
    # counts is that it lists no function and no name.
    counts = re.search(r"Number in:\s*\n\s*Export Address Table\s+([0-9a-fA-F]+)\s*\n"
                       r"\s*\[Name Pointer/Ordinal\] Table\s+([0-9a-fA-F]+)", dump)
    if counts and (int(counts.group(1), 16) != 0 or int(counts.group(2), 16) != 0):
        problems.append(f"exports {int(counts.group(1), 16)} functions, {int(counts.group(2), 16)} names")
    rsrc = dump[dump.find("The .rsrc Resource Directory section:"):]
    ids = re.findall(r"Entry: ID: 0x([0-9a-fA-F]+)|Entry: ID: ([0-9a-fA-F]+)", rsrc)
    ids = [int(a or b, 16) for a, b in ids]
    leaves = [int(n, 16) for n in re.findall(r"Leaf: Addr: 0x[0-9a-fA-F]+, Size: 0x([0-9a-fA-F]+)", rsrc)]
    if ids != [10, 1, 0] or leaves != [119]:
        problems.append(f"resources are not one of type 10, id 1, language 0, 119 bytes: "
                        f"ids {ids}, sizes {leaves}")
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    if imports - SYSTEM_DLLS:
        problems.append(f"imports DLLs that are not the system's: {sorted(imports - SYSTEM_DLLS)}")
    return problems


def main():
    objdump, module = sys.argv[1:3]
    dump = subprocess.run([objdump, "-p", module], check=True, capture_output=True, text=True).stdout
    problems = check(dump)
    for problem in problems:
        print(f"{module}: {problem}")
    if not problems:
        print(f"{module}: PE32, entry set, no export, metadata resource 10/1/0 of 119 bytes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
