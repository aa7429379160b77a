"""Prints every non-empty cell of an .xls workbook as JSON, read with xlrd.

xlrd is strict about BIFF structure: a malformed record makes it raise, and
this script then exits with status 1 and the reason on stderr.
"""
import json
import sys

import xlrd


def main():
    book = xlrd.open_workbook(sys.argv[1])
    sheets = []
    for sheet in book.sheets():
        cells = []
        kinds = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number"}
        for r in range(sheet.nrows):
            types = sheet.row_types(r)
            values = sheet.row_values(r)
            for c, (t, v) in enumerate(zip(types, values)):
                if t != xlrd.XL_CELL_EMPTY:
                    cells.append([r, c, kinds.get(t, str(t)), v])
        sheets.append({"name": sheet.name, "nrows": sheet.nrows, "ncols": sheet.ncols, "cells": cells})
    sys.stdout.write(json.dumps({"sheets": sheets}, ensure_ascii=False))


if __name__ == "__main__":
    main()
