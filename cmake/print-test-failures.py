#!/usr/bin/env python3
"""Prints, for each test that failed in the last CTest run, the lines that say why.

ctest prints a failed test's output where the test ended, often thousands of lines before the
summary; this repeats the part that matters after it: GoogleTest's failure reports with the lines
that follow them, or, where there are none (a crash, a timeout), the output's last lines.

Usage: print-test-failures.py <build folder>
"""

import sys
from pathlib import Path

RULE = "-" * 58
FAILURE_LINES = 12   # lines kept from each failure report
TAIL_LINES = 25      # lines kept of an output that holds no failure report
FAILURES_PER_TEST = 6


def tests(log):
    """Yields (name, output lines, passed) for each test in a LastTest.log (a skipped test passed)."""
    lines = log.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if " Testing: " not in line:
            i += 1
            continue
        name = line.split(" Testing: ", 1)[1].strip()
        while i < len(lines) and lines[i] != "Output:":
            i += 1
        i += 2  # "Output:" and the rule under it
        output = []
        while i < len(lines) and lines[i] != "<end of output>":
            output.append(lines[i])
            i += 1
        failed = False
        while i < len(lines) and " Testing: " not in lines[i]:
            if lines[i].startswith("Test Failed."):
                failed = True
            i += 1
        yield name, output, not failed


def reasons(output):
    kept = []
    shown = 0
    for index, line in enumerate(output):
        if shown == FAILURES_PER_TEST:
            kept.append("  ... (more failures)")
            break
        if line.endswith(": Failure") or "ERROR: AddressSanitizer" in line or "runtime error:" in line:
            kept.extend(output[index:index + FAILURE_LINES])
            kept.append("")
            shown += 1
    return kept or output[-TAIL_LINES:]


def main():
    log = Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return
    failed = [(name, output) for name, output, passed in tests(log.read_text(errors="replace")) if not passed]
    if not failed:
        return
    print("\n" + RULE + "\nWhy the failed tests failed\n" + RULE)
    for name, output in failed:
        print(f"\n=== {name}")
        for line in reasons(output):
            print("  " + line[:400])


if __name__ == "__main__":
    main()
