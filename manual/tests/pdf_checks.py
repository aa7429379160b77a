#!/usr/bin/env python3
"""Typography checks of the printed manual, on what poppler reads back.

usage: pdf_checks.py MANUAL.pdf SOURCE.md

- code: the lines of the fenced code blocks are text runs in a monospaced font
  (pdftohtml -xml names the font of every run), smaller than the body text;
- ligatures: no ligature character (U+FB00 to U+FB06) in pdftotext's text,
  and words such as "config.ini" come out as written;
- page area: no text run lies outside the visible area of its page (above
  the top margin, or below the body apart from the page number);
- table rows: every row of every table of the source is whole on one page;
- captions: every picture has its numbered caption;
- pages: every chapter starts a page, the introduction is whole on the first
  page, and the contents line up their section numbers, titles and page
  numbers (word boxes of pdftotext -bbox).
Prints one line per fault and exits 1 if there is any.
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# Page geometry of the renderer (ManualPdf.cpp), in points: A4, margins 18 mm
# at the top and 12 mm at the bottom, a half-inch footer strip above the
# bottom margin for the page number.
MM = 72 / 25.4
TOP = 18 * MM
BODY_BOTTOM = 842 - 12 * MM - 36
SLACK = 3  # poppler's run boxes reach a little beyond the glyphs

faults = []


def fault(text):
    faults.append(text)
    print("FAIL:", text)


def squeeze(text):
    return re.sub(r"\s+", "", text)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode("utf-8", "replace")


def source_parts(md):
    code, rows, in_code = [], [], False
    lines = md.splitlines()
    chapters = [l[2:].strip() for l in lines if l.startswith("# ")][1:]
    pictures = re.findall(r"^!\[([^\]]*)\]\(", md, re.M)
    intro = next((l for l in lines[1:] if l.strip() and not l.startswith("#")), "")
    for line in lines:
        if line.startswith("```"):
            in_code = not in_code
            continue
        if in_code:
            if line.strip():
                code.append(line)
            continue
        if line.startswith("|") and not re.match(r"^\|[-|: ]+\|$", line):
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            rows.append([squeeze(c.replace("`", "").replace("**", "").replace("\\|", "|")) for c in cells])
    return code, rows, chapters, squeeze(intro), pictures


def check_contents(pdf, last_page):
    words = ET.fromstring(re.sub(r'\sxmlns="[^"]*"', "", run("pdftotext", "-bbox", "-f", "1", "-l", str(last_page), pdf, "-")))
    lines = {}
    for page_number, page in enumerate(words.iter("page"), 1):
        for w in page.iter("word"):
            key = (page_number, round(float(w.get("yMin")), 1))
            lines.setdefault(key, []).append((float(w.get("xMin")), float(w.get("xMax")), w.text or ""))
    columns = {"chapter title": [], "section number": [], "section title": [], "page number": []}
    for key in sorted(lines):
        ws = sorted(lines[key])
        if len(ws) < 3 or not re.fullmatch(r"\d+(\.\d+)*", ws[0][2]) or not re.fullmatch(r"\d+", ws[-1][2]):
            continue
        section = "." in ws[0][2]
        if section:
            columns["section number"].append(ws[0][0])
            columns["section title"].append(ws[1][0])
        else:
            columns["chapter title"].append(ws[1][0])
        columns["page number"].append(ws[-1][1])
    if len(columns["page number"]) < 10:
        fault("contents: only %d entries found" % len(columns["page number"]))
    for name, xs in columns.items():
        if xs and max(xs) - min(xs) > 1.0:
            fault("contents: the %ss do not line up (%.1f to %.1f pt)" % (name, min(xs), max(xs)))
    if columns["section number"] and columns["chapter title"] and \
            abs(min(columns["section number"]) - min(columns["chapter title"])) > 1.0:
        fault("contents: section numbers and chapter titles do not line up")


def main():
    pdf, source = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        code, rows, chapters, intro, pictures = source_parts(f.read())
    root = ET.fromstring(run("pdftohtml", "-q", "-xml", "-stdout", "-i", "-zoom", "1", pdf))
    fonts = {}
    runs = []  # (page, top, height, font, text)
    for page in root.iter("page"):
        number = int(page.get("number"))
        height = float(page.get("height"))
        for spec in page.iter("fontspec"):
            fonts[spec.get("id")] = (spec.get("family"), float(spec.get("size")))
        for t in page.iter("text"):
            text = "".join(t.itertext())
            top, h = float(t.get("top")), float(t.get("height"))
            runs.append((number, top, h, t.get("font"), text))
            if re.fullmatch(r"\s*—\s*\d+\s*—\s*", text):
                continue  # the page number, in the footer strip
            if top < TOP - SLACK or top + h > BODY_BOTTOM + SLACK or top + h > height:
                fault("page %d: text outside the visible area at %.0f pt: %r" % (number, top, text[:40]))

    # Code lines: find each line's run and its font.
    body_sizes = [fonts[f][1] for (_, _, _, f, text) in runs if len(text) > 30 and "Mono" not in fonts[f][0]]
    body = max(set(body_sizes), key=body_sizes.count) if body_sizes else 0
    checked = 0
    for line in code:
        want = squeeze(line)
        if len(want) < 6:
            continue
        matches = [r for r in runs if squeeze(r[4]) == want]
        if not matches:
            fault("code line not found as one text run: %r" % line)
            continue
        for (number, _, _, f, text) in matches:
            family, size = fonts[f]
            if "Mono" not in family:
                fault("page %d: code %r in %s, not a monospaced font" % (number, text[:40], family))
            elif size >= body:
                fault("page %d: code %r at %g pt, not smaller than the body's %g pt" % (number, text[:40], size, body))
        checked += 1
    if checked == 0:
        fault("no code line checked")

    text = run("pdftotext", "-enc", "UTF-8", pdf, "-")
    ligatures = sorted({c for c in text if 0xFB00 <= ord(c) <= 0xFB06})
    if ligatures:
        fault("ligature characters in the text: %s" % " ".join("U+%04X" % ord(c) for c in ligatures))
    for word in ("config.ini", "Tarnvel_UserManual.pdf", "offset"):
        if word in open(source, encoding="utf-8").read() and word not in text:
            fault("%r does not come out of the PDF as written" % word)

    # Chapters: the heading is the topmost run of its page.
    first_chapter_page = None
    for chapter in chapters:
        found = [r for r in runs if squeeze(r[4]) == squeeze(chapter)]
        if not found:
            fault("chapter %r not found as one text run" % chapter)
            continue
        number, top = found[-1][0], found[-1][1]
        if any(r[0] == number and r[1] < top - 0.5 for r in runs):
            fault("chapter %r does not start page %d" % (chapter, number))
        if first_chapter_page is None:
            first_chapter_page = number

    pages = [squeeze(p) for p in run("pdftotext", "-enc", "UTF-8", pdf, "-").split("\f")]
    # Captions: "图 N　" and the picture's text, under each picture, numbered in order.
    whole = "".join(pages)
    for n, alt in enumerate(pictures, 1):
        if squeeze("图 %d　%s" % (n, alt)) not in whole:
            fault("no caption 图 %d under the picture %r" % (n, alt))
    if intro and intro not in pages[0]:
        fault("the introduction is not whole on the first page")
    if first_chapter_page and first_chapter_page > 1:
        check_contents(pdf, first_chapter_page - 1)

    # Table rows: a page whose text holds the start and the end of every cell.
    for row in rows:
        pieces = []
        for cell in row:
            if not cell:
                continue
            pieces += [cell] if len(cell) <= 12 else [cell[:6], cell[-6:]]
        if pieces and not any(all(p in page for p in pieces) for page in pages):
            fault("table row split over pages (or missing): %s" % " | ".join(row)[:80])
    print("pdf checks: %d code lines, %d table rows, %d text runs; %d faults" % (checked, len(rows), len(runs), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
