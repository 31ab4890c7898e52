#!/usr/bin/env python3
"""Writes the seed corpus of the metadata_reader fuzz target: minimal ELF
files (64- and 32-bit) that carry the module's real metadata block in the
metadata section, and a few near misses (a wrong digest, a short block, a
section table that runs past the end of the file). The real module file is
some hundreds of kilobytes; these are a few hundred bytes each.

Run it again after the metadata block changes:
    python3 fuzz/make_metadata_seeds.py fuzz/corpus/metadata_reader
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # leave no cache beside the build script

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "scripts"))
from gen_metadata import contract_values, metadata_bytes  # noqa: E402

CONTRACT = contract_values(os.path.join(os.path.dirname(__file__), "..", "hostapi", "hostapi"))

SECTION = CONTRACT["kMetadataSection"]


def elf(is64, metadata, shnum_extra=0):
    """ELF header, the metadata, the section name table, three section headers."""
    names = b"\0" + SECTION + b"\0.shstrtab\0"
    header_size, section_size = (64, 64) if is64 else (52, 40)
    data_offset = header_size
    names_offset = data_offset + len(metadata)
    shoff = (names_offset + len(names) + 7) & ~7
    ident = b"\x7fELF" + bytes([2 if is64 else 1, 1, 1]) + bytes(9)
    shnum = 3 + shnum_extra
    word = "Q" if is64 else "I"
    header = ident + struct.pack(
        "<HHI" + word * 3 + "IHHHHHH",
        3, 62 if is64 else 3, 1,          # ET_DYN, machine, version
        0x1000, 0, shoff,                 # e_entry, e_phoff, e_shoff
        0, header_size, 0, 0,             # flags, ehsize, phentsize, phnum
        section_size, shnum, 2)           # shentsize, shnum, shstrndx

    def section(name, kind, offset, size):
        return struct.pack("<II" + word * 4 + "II" + word * 2,
                           name, kind, 0, 0, offset, size, 0, 0, 1, 0)

    sections = section(0, 0, 0, 0)
    sections += section(1, 1, data_offset, len(metadata))                # PROGBITS
    sections += section(1 + len(SECTION) + 1, 3, names_offset, len(names))  # STRTAB
    body = header + metadata + names
    return body + bytes(shoff - len(body)) + sections


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    good = metadata_bytes(CONTRACT)
    bad_digest = good[:-1] + bytes([good[-1] ^ 1])
    seeds = {
        "elf64_metadata": elf(True, good),
        "elf32_metadata": elf(False, good),
        "elf64_wrong_digest": elf(True, bad_digest),
        "elf32_short_block": elf(False, good[:64]),
        "elf64_sections_past_end": elf(True, good, shnum_extra=40),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
