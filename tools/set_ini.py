#!/usr/bin/env python3
"""Sets keys of an INI file in place: set_ini.py FILE Section/key=value ...

Only the named keys change; every other line of the file stays as it is, so
settings the program wrote (in its own INI dialect) are kept.
"""
import os
import sys


def set_keys(path, assignments):
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    for assignment in assignments:
        key, value = assignment.split("=", 1)
        section, name = key.split("/", 1)
        header = "[%s]" % section
        start = next((i for i, l in enumerate(lines) if l.strip() == header), None)
        if start is None:
            if lines and lines[-1].strip():
                lines.append("")
            lines += [header, "%s=%s" % (name, value)]
            continue
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
        for i in range(start + 1, end):
            if lines[i].split("=", 1)[0].strip() == name:
                lines[i] = "%s=%s" % (name, value)
                break
        else:
            lines.insert(start + 1, "%s=%s" % (name, value))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: set_ini.py FILE Section/key=value ...")
    set_keys(sys.argv[1], sys.argv[2:])
