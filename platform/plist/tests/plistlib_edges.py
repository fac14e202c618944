#!/usr/bin/env python3
"""Edge values of property lists, written and read by Python's plistlib as an independent party.

    plistlib_edges.py write FOLDER   writes FOLDER/plistlib-edges.xml and FOLDER/plistlib-edges.bplist
    plistlib_edges.py check FILE...  reads each file; exits 1, naming every difference, unless
                                     each holds exactly the edge values

PropertyListTest.cpp holds the same table. The files under data/ were made by `write`, for
machines without python3.
"""
import datetime
import math
import os
import plistlib
import sys


def edges():
    return {
        "int64 min": -2**63,
        "int64 max": 2**63 - 1,
        "int64 max + 1": 2**63,
        "uint64 max": 2**64 - 1,
        "minus one": -1,
        "zero": 0,
        "one byte": 255,
        "two bytes": 256,
        "four bytes": 2**32 - 1,
        "eight bytes": 2**32,
        "real negative zero": -0.0,
        "real tenth": 0.1,
        "real huge": 1e300,
        "real denormal": 5e-324,
        "real infinity": math.inf,
        "real minus infinity": -math.inf,
        "real nan": math.nan,
        "string carriage returns": "a\rb\r\nc",
        "string unicode": "h\u00e9llo \u2603 \U0001F600 <&>",
        "date year 1": datetime.datetime(1, 1, 1),
        "date year 999": datetime.datetime(999, 12, 31, 23, 59, 59),
        "date year 1000": datetime.datetime(1000, 1, 1),
        "date before 1970": datetime.datetime(1969, 12, 31, 23, 59, 59),
        "date leap day": datetime.datetime(2024, 2, 29, 12, 34, 56),
        "date last second": datetime.datetime(9999, 12, 31, 23, 59, 59),
        "data": bytes([0, 1, 254, 255]),
        "list": [True, False, {"nested": 1}],
    }


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def write(folder):
    for name, fmt in (("plistlib-edges.xml", plistlib.FMT_XML), ("plistlib-edges.bplist", plistlib.FMT_BINARY)):
        with open(os.path.join(folder, name), "wb") as f:
            plistlib.dump(edges(), f, fmt=fmt, sort_keys=True)


def check(paths):
    expected = edges()
    differences = 0
    for path in paths:
        try:
            with open(path, "rb") as f:
                got = plistlib.load(f)
        except Exception as e:  # plistlib refuses the file: say why
            print(f"{path}: plistlib cannot read it: {e!r}")
            differences += 1
            continue
        for key in sorted(set(expected) | set(got)):
            if key not in got or key not in expected or not same(expected[key], got[key]):
                print(f"{path}: {key!r}: expected {expected.get(key)!r}, read {got.get(key)!r}")
                differences += 1
    return 1 if differences else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) >= 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2:]))
    sys.exit(__doc__)
