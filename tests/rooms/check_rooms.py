#!/usr/bin/env python3
"""The harness's rooms look only down: no file includes a header of a room above its own.

The order, top to bottom, is CONTRIBUTING's map. Usage: check_rooms.py SOURCE_ROOT
"""
import pathlib
import re
import sys

# Top to bottom. A room may include its own headers and those of any room below it.
ORDER = ["main", "interposer", "run", "rescue", "check", "capture", "faults", "platform",
         "terminal", "reports", "options", "io"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"harness/([a-z_]+)/([^"]+)"', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    harness = root / "harness"
    rank = {room: i for i, room in enumerate(ORDER)}
    problems = []
    rooms = sorted(p.name for p in harness.iterdir() if p.is_dir())
    for room in rooms:
        if room not in rank:
            problems.append(f"harness/{room}: a room the map does not place")
    for path in sorted(harness.glob("*/*.[ch]pp")):
        room = path.parent.name
        for target, header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target == room or target not in rank or room not in rank:
                continue
            if rank[target] < rank[room]:
                problems.append(f"{path.relative_to(root)} includes harness/{target}/{header}, "
                                f"a room above {room}")
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} arrow(s) against the map")
        return 1
    print(f"{len(rooms)} rooms, every include looks down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
