#!/usr/bin/env python3
"""Checks the include rule of docs/architecture.md over the source tree.

Each module may include the headers of the modules listed for it in ALLOWED and
nothing else of the project's; logic modules include no widget or GUI header;
dap/ includes no Qt header at all. Tests, benchmarks, tools and fuzz harnesses
of a module may also reach the simulated probe and the test support.
Prints every breach as FILE:LINE and exits 1 when there is one.
"""
import os
import re
import sys

# What each module's own code (include/, src/, and the flat sources of a module
# without src/) may include, besides itself.
ALLOWED = {
    "common": set(),
    "xls": {"common"},
    "dap": {"common"},
    "dapsim": {"common", "dap"},
    "elf": {"common"},
    "widgets": {"common"},
    "plot": {"common", "widgets"},
    "probe": {"common", "dap", "widgets"},
    "uart": {"common", "xls", "widgets", "plot"},
    "swd": {"common", "xls", "dap", "probe", "widgets", "plot"},
    "global": {"common", "xls", "dap", "elf", "probe", "widgets", "plot"},
    "capture": {"common", "xls", "dap", "elf", "probe", "widgets", "plot", "uart", "swd", "global"},
    "app": {"common", "widgets", "uart", "swd", "global"},
}
# Parts of a module that build programs around it, not the module itself.
OUTER_PARTS = ("tests", "bench", "tools", "fuzz")
OUTER_EXTRA = {"dapsim", "testsupport"}
# Modules that are logic only: no widgets, no Qt GUI.
LOGIC = {"common", "xls", "dap", "dapsim", "elf", "capture"}
# Folders of programs that stand outside the layering (they may use any module).
FREE = {"manual", "target", "fuzz", "tests", "fixtures", "packaging", "build"}

QT_INCLUDE_ROOTS = ["/usr/include/x86_64-linux-gnu/qt5", "/usr/include/qt5"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def qt_module(header):
    """The Qt module a bare Qt include like <QWidget> or <QtWidgets/QWidget> belongs to."""
    if header.startswith("Qt") and "/" in header:
        return header.split("/")[0]
    if not re.match(r"^Q[A-Z]\w*$", header):
        return None
    for root in QT_INCLUDE_ROOTS:
        for module in ("QtCore", "QtGui", "QtWidgets", "QtSerialPort", "QtTest", "QtSvg", "QtPrintSupport"):
            if os.path.exists(os.path.join(root, module, header)):
                return module
    return "Qt?"


def check(root):
    modules = {d for d in os.listdir(root) if os.path.isfile(os.path.join(root, d, "CMakeLists.txt"))}
    breaches = []
    for module in sorted(modules - FREE):
        if module not in ALLOWED:
            breaches.append(f"{module}/: a module without a rule in tools/check_includes.py")
            continue
        for folder, _, files in os.walk(os.path.join(root, module)):
            rel = os.path.relpath(folder, root).split(os.sep)
            outer = any(part in OUTER_PARTS for part in rel[1:])
            for name in files:
                if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(2)
                        where = f"{os.path.relpath(path, root)}:{number}"
                        top = header.split("/")[0] if "/" in header else None
                        if top in modules or top == "testsupport":
                            allowed = ALLOWED[module] | ({module} | (OUTER_EXTRA if outer else set()))
                            if top not in allowed:
                                breaches.append(f"{where}: {module}/ may not include {header}")
                        qt = qt_module(header) if m.group(1) == "<" else None
                        if qt and module == "dap" and not outer:
                            breaches.append(f"{where}: dap/ knows no Qt ({header})")
                        elif qt in ("QtGui", "QtWidgets", "QtPrintSupport") and module in LOGIC and not outer:
                            breaches.append(f"{where}: logic module {module}/ includes {qt} ({header})")
    return breaches


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    breaches = check(os.path.abspath(root))
    for b in breaches:
        print(b)
    print(f"include rule: {len(breaches)} breach(es)")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
