#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Windows DLL's surface as the engine sees it, checked after every link:

  pe_surface.py DLL DEF [--objdump OBJDUMP] [--clear-empty-imports]

- exactly the exports that DEF lists, by name (DEF itself checked to hold
  the two library-wide exports and three for each job);
- no imports at all: the import directory 0/0, no delay-import directory;
- entry point 0, no TLS directory, no section a start routine would run
  (.CRT, .ctors, .tls);
- relocations (.reloc) and unwind data (.pdata) present;
- with OBJDUMP: no fused multiply-add instruction and no aligned 32-byte store
  of a ymm or zmm register to or from the stack (the Win64 stack is only
  16-byte aligned).

GNU ld writes an import directory that holds nothing but its all-zero
terminator even when nothing is imported; --clear-empty-imports sets that
directory entry to 0/0 (and the checksum anew), and refuses when a real import
descriptor is there. Run with the system Python: python3-pefile lives there.
"""
import argparse
import re
import subprocess
import sys

import pefile

IMPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]
DELAY_IMPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]
TLS = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]
IAT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IAT"]
EXCEPTION = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"]
BASERELOC = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
EXPORT = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]


def def_names(path):
    """DEF's names, sorted, once they are seen to hold burst.initialize,
    burst.setup_extra and, for each job (a name of 32 hex digits), its entry,
    binding and static initialiser, and no other burst.* name. Other names
    (the test probes') may follow."""
    names = []
    for line in open(path):
        line = line.split(";")[0].strip()
        if line.startswith('"'):
            names.append(line.split('"')[1])
    hashes = [n for n in names if re.fullmatch(r"[0-9a-f]{32}", n)]
    surface = {"burst.initialize", "burst.setup_extra"}
    for h in hashes:
        surface |= {h, "burst.initialize.externals." + h, "burst.initialize.statics." + h}
    missing = surface - set(names)
    stray = [n for n in names if n.startswith("burst.") and n not in surface]
    if missing or stray:
        sys.exit("%s does not hold the two exports and three for each job: missing %s, stray %s" % (
            path, sorted(missing), sorted(stray)))
    return sorted(names)


def clear_empty_imports(path):
    pe = pefile.PE(path)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMPORT]
    if entry.VirtualAddress == 0 and entry.Size == 0:
        return
    descriptor = pe.get_data(entry.VirtualAddress, 20)
    if any(descriptor):
        sys.exit("%s imports something: not clearing its import directory" % path)
    entry.VirtualAddress = 0
    entry.Size = 0
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    data = pe.write()
    pe.close()
    with open(path, "wb") as f:
        f.write(data)


def check(path, expected, objdump):
    problems = []
    pe = pefile.PE(path)
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY

    exported = []
    if directories[EXPORT].Size:
        exported = sorted(e.name.decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name)
    if exported != expected:
        problems.append("exports differ: extra %s, missing %s" % (
            sorted(set(exported) - set(expected)), sorted(set(expected) - set(exported))))
    for name, index in (("import", IMPORT), ("delay-import", DELAY_IMPORT), ("TLS", TLS),
                        ("import address table", IAT)):
        d = directories[index]
        if d.VirtualAddress or d.Size:
            problems.append("%s directory present (0x%x, size 0x%x)" % (name, d.VirtualAddress, d.Size))
    if pe.OPTIONAL_HEADER.AddressOfEntryPoint != 0:
        problems.append("entry point 0x%x" % pe.OPTIONAL_HEADER.AddressOfEntryPoint)
    sections = [s.Name.rstrip(b"\0").decode(errors="replace") for s in pe.sections]
    for name in sections:
        if name in (".CRT", ".ctors", ".tls") or name.startswith(".CRT$") or name.startswith(".tls$"):
            problems.append("section %s (start-up code)" % name)
    if ".reloc" not in sections or not directories[BASERELOC].Size:
        problems.append("no relocations")
    if not directories[EXCEPTION].Size:
        problems.append("no unwind data (.pdata)")
    pe.close()

    if objdump:
        text = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                              capture_output=True, text=True).stdout
        fma = [l for l in text.splitlines() if re.search(r"\bv?f(n)?m(add|sub)[0-9a-z]*\b", l)]
        if fma:
            problems.append("fused multiply-add: " + fma[0].strip())
        aligned = [l for l in text.splitlines()
                   if re.search(r"\bvmov(aps|apd|dqa|dqa64|dqa32)\s+(%[yz]mm\d+,.*\((%rsp|%rbp)\)"
                                r"|\S*\((%rsp|%rbp)\),\s*%[yz]mm\d+)", l)]
        if aligned:
            problems.append("aligned 32- or 64-byte move between a register and the stack: " + aligned[0].strip())
    return problems, len(exported)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dll")
    parser.add_argument("definitions")
    parser.add_argument("--objdump")
    parser.add_argument("--clear-empty-imports", action="store_true")
    args = parser.parse_args()
    if args.clear_empty_imports:
        clear_empty_imports(args.dll)
    problems, count = check(args.dll, def_names(args.definitions), args.objdump)
    for p in problems:
        print("%s: %s" % (args.dll, p))
    if problems:
        sys.exit(1)
    print("%s: %d exports by name, no imports, no entry point, no TLS or start-up sections, "
          "relocations and unwind data present, no FMA, no aligned ymm or zmm move to or from the stack"
          % (args.dll, count))


if __name__ == "__main__":
    main()
