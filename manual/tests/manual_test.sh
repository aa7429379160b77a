#!/usr/bin/env bash
# Checks the printed user manual: it is a PDF that poppler reads, its Chinese
# text comes out as text (not missing glyphs), it has a printed table of
# contents with page numbers and an outline, and it embeds a picture for every
# screenshot the build took; and its typography (pdf_checks.py): code in a
# monospaced font, no ligatures, no text outside a page, no table row split,
# chapters on new pages, aligned contents.
# usage: manual_test.sh Tarnvel_UserManual.pdf SHOTDIR SOURCE.md
set -euo pipefail
pdf=$1; shots=$2; source=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

pdfinfo "$pdf" >/dev/null || fail "pdfinfo cannot read $pdf"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
[ "$pages" -ge 10 ] || fail "only $pages pages"

text=$(pdftotext -enc UTF-8 "$pdf" -)
for heading in "Tarnvel V1.0.9 用户手册" "目录" "安装与启动" "UART 打印（UARTPrint）" \
               "SWD 打印（SWDPrint）" "全局变量监视" "故障排除" "Can not find OMBRIX" \
               "/usr/share/tarnvel/tvprint/" "/usr/share/tarnvel/demo/" "8 命令行采集：tarnvel-capture"; do
  grep -qF "$heading" <<<"$text" || fail "heading '$heading' not in the text"
done

# The contents list every chapter with the page it starts on, and that page
# (a form feed separates pages in pdftotext's output) begins with the heading.
first_page=$(pdftotext -layout -enc UTF-8 -f 1 -l 3 "$pdf" - | sed 's/   */ /g')
for chapter in "4 UART 打印（UARTPrint）" "7 故障排除"; do
  line=$(grep -F "$chapter" <<<"$first_page" | head -1)
  page=$(grep -oE '[0-9]+$' <<<"$line") || fail "no page number for '$chapter' in the contents"
  pdftotext -enc UTF-8 -f "$page" -l "$page" "$pdf" - | grep -qF "$chapter" ||
    fail "'$chapter' is not on page $page"
done

# Outline, as poppler reads it: one entry per chapter and section, on the
# page the contents give.
outline=$(pdftohtml -q -xml -stdout -i -l 1 "$pdf")
grep -qF '>4.2 帧格式与示例</item>' <<<"$outline" || fail "outline lacks section 4.2"
grep -qF "<item page=\"$page\">7 故障排除</item>" <<<"$outline" || fail "outline lacks chapter 7 on page $page"

# Every tab's screenshot is in the PDF as a picture.
shot_count=$(find "$shots" -name 'tab*.png' | wc -l)
[ "$shot_count" -ge 3 ] || fail "only $shot_count screenshots in $shots"
images=$(pdfimages -list "$pdf" | awk 'NR > 2 && $3 == "image"' | wc -l)
[ "$images" -ge "$shot_count" ] || fail "$images pictures in the PDF, $shot_count screenshots taken"
# Fonts: the CJK sans for text and its monospaced sibling for code, embedded;
# no fallback font stands in for either.
fonts=$(pdffonts "$pdf")
grep -q 'NotoSansMonoCJK' <<<"$fonts" || fail "no monospaced CJK font in the PDF: $fonts"
if grep -v -e '^name' -e '^---' -e 'NotoSans' <<<"$fonts" | grep -q .; then
  fail "fonts other than Noto Sans CJK in the PDF: $fonts"
fi
python3 "$here/pdf_checks.py" "$pdf" "$source" || fail "typography"

echo "manual: $pages pages, $images pictures, contents and outline present"
