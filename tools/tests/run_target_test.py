#!/usr/bin/env python3
"""`make run` builds the target tarnvel_run: everything it depends on, directly
or not, must be what a run needs, never a test, benchmark, fuzz harness or the
manual. Reads the dependencies from the Makefile generator's CMakeFiles/Makefile2.

usage: run_target_test.py BUILD_DIR
"""
import os
import re
import sys

build = sys.argv[1]
makefile = os.path.join(build, "CMakeFiles", "Makefile2")
if not os.path.exists(makefile):
    print("not a Makefile build tree: nothing to check")
    sys.exit(0)
deps = {}
for line in open(makefile, encoding="utf-8"):
    m = re.match(r"^(\S+)\.dir/all: (\S+)\.dir/all$", line.strip())
    if m:
        deps.setdefault(os.path.basename(m.group(1)), set()).add(os.path.basename(m.group(2)))
if "tarnvel_run" not in deps:
    print("FAIL: no target tarnvel_run")
    sys.exit(1)
closure, todo = set(), ["tarnvel_run"]
while todo:
    for d in deps.get(todo.pop(), ()):
        if d not in closure:
            closure.add(d)
            todo.append(d)
unwanted = sorted(t for t in closure if re.search(r"_tests?$|^bench_|^fuzz_|manual|screenshot|fixture|testmain|testutil|testing", t))
for name in ("Tarnvel", "tarnvel-uartsim", "tarnvel-dapsim", "tarnvel_run_folder"):
    if name not in closure:
        print("FAIL: tarnvel_run does not build", name)
        sys.exit(1)
if unwanted:
    print("FAIL: tarnvel_run builds", " ".join(unwanted))
    sys.exit(1)
print("tarnvel_run builds %d targets, none of them tests: %s" % (len(closure), " ".join(sorted(closure))))
