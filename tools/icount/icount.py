#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Instructions per index of each job, counted by callgrind, against pins.

Runs renderjobs_icount (driver.cpp) under valgrind's callgrind on the AVX2
library, keeps for each row only the instructions executed inside the
library's own object (the engine stand-in's, valgrind's and libc's are left
out, whoever calls them), divides them by the row's indices and compares the
result with the pinned table. Callgrind counts the same instructions on every
run whatever the machine's load, so the margin only absorbs what a harmless
change of the surrounding code may move; a row that grows past it, or drops
past it without its pin moving, fails, and the new table is printed in the
pinned file's format.

  icount.py --valgrind V --driver D --library L --pins P --compiler C [--update]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

MARGIN = 0.02
HEADER = """\
# SPDX-License-Identifier: MIT
# Instructions per index that the AVX2 library executes itself, counted by
# callgrind on the fixed inputs of tools/icount/driver.cpp (the engine
# stand-in's instructions are not counted). An index is one view of one box
# or light, one candidate of the batch job, one instance of the transform job.
# The ctest test `icount` fails when a row grows by more than {margin:.0%}, or drops
# by more than {margin:.0%} with its pin left as it was.
#
# To update the pins, with the change that moves them and in the same commit:
# paste the table the failing test prints over this file, or run
# `scripts/icount --update` (or build the target renderjobs_icount_update).
# The counts depend on the compiler named below: a new compiler, new pins.
""".format(margin=MARGIN)


def read_pins(path):
    compiler, pins = None, {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition(" ")
            if key == "compiler":
                compiler = value.strip()
            elif re.fullmatch(r"[a-z0-9_]+", key) and re.fullmatch(r"\d+\.\d\d", value.strip()):
                pins[key] = float(value)
            else:
                sys.exit(f"{path}:{number}: not a row: {line}")
    return compiler, pins


def format_table(compiler, rows):
    width = max(len(name) for name, _ in rows)
    lines = [HEADER, f"compiler {compiler}\n"]
    lines += [f"{name:<{width}}  {value:.2f}\n" for name, value in rows]
    return "".join(lines)


TRIGGER = "desc: Trigger: Client Request: "


def library_instructions(dump, library):
    """The row named in the dump's trigger and the Ir of every cost line of
    the library's object. A call's line (after calls=) is the callee's
    inclusive cost, counted where the callee's own lines are. Every cost line
    of every object must add up to the dump's totals, and those to what
    callgrind collected (its summary): else the parse, or the dump, missed
    some (a thread of the driver still running, say)."""
    objects, current, in_library, skip_next = {}, None, False, False
    row, total, everything, ir_column = None, 0, 0, None
    summary = totals = None
    with open(dump, encoding="utf-8", errors="replace") as f:
        for line in f:
            if skip_next:
                skip_next = False
                continue
            if line.startswith(TRIGGER):
                row = line[len(TRIGGER):].strip()
            elif line.startswith("summary:"):
                summary = int(line.split()[1])
            elif line.startswith("totals:"):
                totals = int(line.split()[1])
            elif line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith("events:"):
                events = line.split()[1:]
                ir_column = positions + events.index("Ir")
            elif line.startswith("ob="):
                # "ob=(id) name" the first time, "ob=(id)" after; or the bare name.
                m = re.match(r"ob=(\(\d+\))?\s*(.*)", line.rstrip("\n"))
                if m.group(2):
                    current = m.group(2)
                    if m.group(1):
                        objects[m.group(1)] = current
                else:
                    current = objects[m.group(1)]
                in_library = os.path.realpath(current) == library
            elif line.startswith("calls="):
                skip_next = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                fields = line.split()
                cost = int(fields[ir_column]) if ir_column < len(fields) else 0
                everything += cost
                if in_library:
                    total += cost
    if summary is None or totals != everything or abs(totals - summary) > summary // 100:
        sys.exit(f"{dump} ({row}): its cost lines add up to {everything}, its totals are {totals}, "
                 f"callgrind collected {summary}")
    return row, total


def measure(args):
    library = os.path.realpath(args.library)
    with tempfile.TemporaryDirectory(prefix="icount.") as tmp:
        out = os.path.join(tmp, "callgrind.out")
        command = [args.valgrind, "--tool=callgrind", f"--callgrind-out-file={out}", "--compress-strings=no",
                   "--compress-pos=no", "--dump-instr=no", args.driver, library]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode == 77:
            print(result.stderr, end="")
            sys.exit(77)
        if result.returncode != 0:
            sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
        indices = {}
        order = []
        for line in result.stdout.splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[0] == "row":
                indices[fields[1]] = int(fields[2])
                order.append(fields[1])
        counts = {}
        for name in os.listdir(tmp):
            if re.fullmatch(r"callgrind\.out\.\d+", name):
                row, total = library_instructions(os.path.join(tmp, name), library)
                if row in counts:
                    sys.exit(f"two dumps for row {row}")
                counts[row] = total
    missing = [row for row in order if row not in counts]
    if missing or not order:
        sys.exit(f"no callgrind dump for rows {missing or 'at all'}; the driver printed:\n{result.stdout}")
    if any(counts[row] == 0 for row in order):
        sys.exit(f"nothing counted in {library} for some rows: {counts}")
    for row in order:
        print(f"{row}: {counts[row]} instructions in the library over {indices[row]} indices")
    return [(row, counts[row] / indices[row]) for row in order]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--valgrind", default="valgrind")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--library", required=True, help="the AVX2 library")
    parser.add_argument("--pins", required=True)
    parser.add_argument("--compiler", required=True, help="the compiler that built the library, as CMake names it")
    parser.add_argument("--update", action="store_true", help="write the new table over the pins")
    args = parser.parse_args()

    rows = measure(args)
    table = format_table(args.compiler, rows)
    if args.update:
        with open(args.pins, "w", encoding="utf-8") as f:
            f.write(table)
        print(table, end="")
        return 0

    compiler, pins = read_pins(args.pins)
    problems = []
    if compiler != args.compiler:
        problems.append(f"the pins are {compiler}'s counts, this library was built by {args.compiler}")
    for row, value in rows:
        pin = pins.get(row)
        if pin is None:
            problems.append(f"{row}: {value:.2f}, no pin")
        elif value > pin * (1 + MARGIN):
            problems.append(f"{row}: grew from {pin:.2f} to {value:.2f} instructions per index "
                            f"({value / pin - 1:+.1%})")
        elif value < pin * (1 - MARGIN):
            problems.append(f"{row}: dropped from {pin:.2f} to {value:.2f} instructions per index "
                            f"({value / pin - 1:+.1%}) with its pin left as it was")
    for row in pins:
        if row not in dict(rows):
            problems.append(f"{row}: pinned, but the driver has no such row")

    for row, value in rows:
        pin = pins.get(row)
        change = f"{value / pin - 1:+.2%}" if pin else "new"
        shown = f"{pin:10.2f}" if pin is not None else f"{'-':>10}"
        print(f"{row:<28} {value:10.2f}  pin {shown}  {change}")
    if not problems:
        print(f"every row within {MARGIN:.0%} of its pin")
        return 0
    print("\nFAILED:\n  " + "\n  ".join(problems))
    print(f"\nIf the change is intended, commit this as {args.pins} with it "
          "(or run scripts/icount --update):\n")
    print(table, end="")
    return 1


if __name__ == "__main__":
    sys.exit(main())
