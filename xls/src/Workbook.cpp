// glib's headers must come before Qt's: Qt defines `signals` as a macro.
#include "xls/Workbook.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace tarnvel::xls {

namespace {

// Record data beyond this goes into CONTINUE records.
constexpr int kMaxRecordData = 8224;

enum : uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kCodepage = 0x0042,
  kWindow1 = 0x003D,
  kFont = 0x0031,
  kXf = 0x00E0,
  kStyle = 0x0293,
  kBoundsheet = 0x0085,
  kSst = 0x00FC,
  kContinue = 0x003C,
  kDimensions = 0x0200,
  kWindow2 = 0x023E,
  kNumber = 0x0203,
  kLabelSst = 0x00FD,
};

// The cell XF that every cell refers to: fifteen style XFs come first.
constexpr uint16_t kCellXf = 15;

struct Bytes {
  QByteArray d;
  void u8(unsigned v) { d.append(static_cast<char>(v & 0xFF)); }
  void u16(unsigned v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void f64(double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    // BIFF is little-endian; so are the hosts this builds on.
    d.append(b, 8);
  }
  int size() const { return d.size(); }
};

void record(QByteArray& out, uint16_t id, const QByteArray& data) {
  Bytes h;
  h.u16(id);
  h.u16(static_cast<unsigned>(data.size()));
  out.append(h.d);
  out.append(data);
}

bool isWide(const QString& s) {
  for (QChar c : s)
    if (c.unicode() > 0xFF) return true;
  return false;
}

void appendChars(Bytes& b, const QString& s, int from, int count, bool wide) {
  for (int i = from; i < from + count; ++i) {
    const unsigned u = s[i].unicode();
    if (wide)
      b.u16(u);
    else
      b.u8(u);
  }
}

// A short string (u8 length) as in FONT and BOUNDSHEET.
void shortString(Bytes& b, const QString& s) {
  const bool wide = isWide(s);
  b.u8(static_cast<unsigned>(s.size()));
  b.u8(wide ? 1 : 0);
  appendChars(b, s, 0, s.size(), wide);
}

QByteArray bof(uint16_t type) {
  Bytes b;
  b.u16(0x0600);
  b.u16(type);
  b.u16(0x0DBB);  // build
  b.u16(0x07CC);  // year
  b.u32(0);       // file history
  b.u32(0x06);    // lowest version that can read the file
  return b.d;
}

QByteArray font() {
  Bytes b;
  b.u16(200);     // height, twips
  b.u16(0);       // options
  b.u16(0x7FFF);  // colour: automatic
  b.u16(400);     // weight: normal
  b.u16(0);       // escapement
  b.u8(0);        // underline
  b.u8(0);        // family
  b.u8(0);        // charset
  b.u8(0);
  shortString(b, QStringLiteral("Arial"));
  return b.d;
}

QByteArray xf(bool style) {
  Bytes b;
  b.u16(0);                        // font
  b.u16(0);                        // number format: General
  b.u16(style ? 0xFFF5 : 0x0001);  // style XF / locked cell XF with parent 0
  b.u8(0x20);                      // alignment: bottom
  b.u8(0);                         // rotation
  b.u8(0);                         // indent
  b.u8(style ? 0xF4 : 0);          // attributes used
  b.u32(0);                        // borders
  b.u32(0);
  b.u16(0x20C0);  // pattern colours
  return b.d;
}

// SST and its CONTINUE records. A string's header and first character never
// split; a split inside the characters starts the CONTINUE with a fresh flag
// byte, and never between the halves of a surrogate pair.
void writeSst(QByteArray& out, const QStringList& strings, uint32_t refs) {
  Bytes cur;
  uint16_t id = kSst;
  cur.u32(refs);
  cur.u32(static_cast<uint32_t>(strings.size()));
  auto flush = [&] {
    record(out, id, cur.d);
    cur.d.clear();
    id = kContinue;
  };
  for (const QString& s : strings) {
    const bool wide = isWide(s);
    const int unit = wide ? 2 : 1;
    if (cur.size() + 3 + unit > kMaxRecordData) flush();
    cur.u16(static_cast<unsigned>(s.size()));
    cur.u8(wide ? 1 : 0);
    int i = 0;
    while (i < s.size()) {
      int take = std::min((kMaxRecordData - cur.size()) / unit, s.size() - i);
      if (take > 0 && i + take < s.size() && s[i + take - 1].isHighSurrogate()) --take;
      if (take <= 0) {
        flush();
        cur.u8(wide ? 1 : 0);
        continue;
      }
      appendChars(cur, s, i, take, wide);
      i += take;
    }
  }
  flush();
}

QByteArray window2(bool first) {
  Bytes b;
  b.u16(first ? 0x06B6 : 0x00B6);  // gridlines, headers, zeros, outline; selected+active on the first
  b.u16(0);                        // top row
  b.u16(0);                        // left column
  b.u16(0x40);                     // gridline colour: automatic
  b.u16(0);
  b.u16(0);  // page-break preview zoom
  b.u16(0);  // normal zoom
  b.u32(0);
  return b.d;
}

std::once_flag gsfOnce;

}  // namespace

bool Sheet::checkCell(int row, int column) {
  if (row < 0 || row > kMaxRow) {
    error_ = QStringLiteral("row %1 is outside 0..%2 of the .xls format").arg(row).arg(kMaxRow);
    return false;
  }
  if (column < 0 || column > kMaxColumn) {
    error_ = QStringLiteral("column %1 is outside 0..%2 of the .xls format").arg(column).arg(kMaxColumn);
    return false;
  }
  return true;
}

bool Sheet::setNumber(int row, int column, double value) {
  if (!checkCell(row, column)) return false;
  cells_.push_back(Cell{static_cast<uint16_t>(row), static_cast<uint8_t>(column), false, value, 0});
  return true;
}

bool Sheet::setText(int row, int column, const QString& text) {
  if (!checkCell(row, column)) return false;
  if (text.size() > kMaxTextLength) {
    error_ = QStringLiteral("text of %1 characters exceeds the %2 of an .xls cell")
                 .arg(text.size())
                 .arg(kMaxTextLength);
    return false;
  }
  cells_.push_back(
      Cell{static_cast<uint16_t>(row), static_cast<uint8_t>(column), true, 0, book_->intern(text)});
  return true;
}

bool doubleHoldsExactly(int64_t value) {
  // Every int64 converts to a finite double (rounded); exact when converting
  // back gives the value. A value rounded up to 2^63 is out of int64's range.
  const double d = static_cast<double>(value);
  return d < 9223372036854775808.0 && static_cast<int64_t>(d) == value;
}

bool doubleHoldsExactly(uint64_t value) {
  const double d = static_cast<double>(value);
  return d < 18446744073709551616.0 && static_cast<uint64_t>(d) == value;
}

bool Sheet::setInteger(int row, int column, int64_t value) {
  if (doubleHoldsExactly(value)) return setNumber(row, column, static_cast<double>(value));
  return setText(row, column, QString::number(static_cast<qlonglong>(value)));
}

bool Sheet::setUnsigned(int row, int column, uint64_t value) {
  if (doubleHoldsExactly(value)) return setNumber(row, column, static_cast<double>(value));
  return setText(row, column, QString::number(static_cast<qulonglong>(value)));
}

Sheet& Workbook::addSheet(const QString& name) {
  sheets_.push_back(Sheet(this, name.left(kMaxSheetNameLength)));
  return sheets_.back();
}

uint32_t Workbook::intern(const QString& text) {
  ++stringRefs_;
  auto it = stringIndex_.constFind(text);
  if (it != stringIndex_.constEnd()) return *it;
  const uint32_t idx = static_cast<uint32_t>(strings_.size());
  strings_.append(text);
  stringIndex_.insert(text, idx);
  return idx;
}

QByteArray Workbook::workbookStream() const {
  // Sheet substreams first: the globals need their offsets.
  std::vector<QByteArray> sheetStreams;
  for (size_t s = 0; s < sheets_.size(); ++s) {
    std::vector<Sheet::Cell> cells = sheets_[s].cells_;
    std::stable_sort(cells.begin(), cells.end(), [](const Sheet::Cell& a, const Sheet::Cell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // A later write to a cell wins over an earlier one.
    std::vector<Sheet::Cell> unique;
    for (const auto& c : cells) {
      if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column)
        unique.back() = c;
      else
        unique.push_back(c);
    }
    QByteArray st;
    record(st, kBof, bof(0x0010));
    Bytes dim;
    if (unique.empty()) {
      dim.u32(0);
      dim.u32(0);
      dim.u16(0);
      dim.u16(0);
    } else {
      unsigned maxCol = 0;
      for (const auto& c : unique) maxCol = std::max<unsigned>(maxCol, c.column);
      dim.u32(unique.front().row);
      dim.u32(static_cast<uint32_t>(unique.back().row) + 1);
      unsigned minCol = 255;
      for (const auto& c : unique) minCol = std::min<unsigned>(minCol, c.column);
      dim.u16(minCol);
      dim.u16(maxCol + 1);
    }
    dim.u16(0);
    record(st, kDimensions, dim.d);
    for (const auto& c : unique) {
      Bytes b;
      b.u16(c.row);
      b.u16(c.column);
      b.u16(kCellXf);
      if (c.text) {
        b.u32(c.sst);
        record(st, kLabelSst, b.d);
      } else {
        b.f64(c.number);
        record(st, kNumber, b.d);
      }
    }
    record(st, kWindow2, window2(s == 0));
    record(st, kEof, {});
    sheetStreams.push_back(st);
  }

  QByteArray g;
  record(g, kBof, bof(0x0005));
  Bytes cp;
  cp.u16(1200);  // UTF-16
  record(g, kCodepage, cp.d);
  Bytes w1;
  w1.u16(0x0168);  // position and size, twips
  w1.u16(0x001E);
  w1.u16(0x3A5C);
  w1.u16(0x2328);
  w1.u16(0x0038);  // options: scroll bars and sheet tabs shown
  w1.u16(0);       // active sheet
  w1.u16(0);       // first visible tab
  w1.u16(1);       // selected tabs
  w1.u16(0x0258);  // tab bar width
  record(g, kWindow1, w1.d);
  for (int i = 0; i < 5; ++i) record(g, kFont, font());
  for (int i = 0; i < 15; ++i) record(g, kXf, xf(true));
  record(g, kXf, xf(false));
  Bytes style;
  style.u16(0x8000);  // built-in style, XF 0
  style.u8(0);        // Normal
  style.u8(0xFF);
  record(g, kStyle, style.d);
  std::vector<int> offsetFields;
  for (const Sheet& sh : sheets_) {
    Bytes b;
    b.u32(0);  // patched below
    b.u8(0);   // visible
    b.u8(0);   // worksheet
    shortString(b, sh.name());
    offsetFields.push_back(g.size() + 4);
    record(g, kBoundsheet, b.d);
  }
  writeSst(g, strings_, stringRefs_);
  record(g, kEof, {});

  uint32_t offset = static_cast<uint32_t>(g.size());
  for (size_t s = 0; s < sheetStreams.size(); ++s) {
    for (int k = 0; k < 4; ++k) g[offsetFields[s] + k] = static_cast<char>((offset >> (8 * k)) & 0xFF);
    offset += static_cast<uint32_t>(sheetStreams[s].size());
  }
  for (const QByteArray& st : sheetStreams) g.append(st);
  return g;
}

bool Workbook::save(const QString& path, QString* error) const {
  std::call_once(gsfOnce, [] { gsf_init(); });
  const QByteArray stream = workbookStream();
  const QByteArray fsPath = QFile::encodeName(path);
  // The sink's messages name the file they concern: the target, or the
  // temporary file it writes beside the target and renames on success, which
  // the user never chose. The reason goes out without either; the caller
  // names the target once.
  auto fail = [&](QString why) {
    static const QRegularExpression kTemporary(QStringLiteral("[^:]*\\.gsf-save-[A-Za-z0-9]+: "));
    why.remove(kTemporary);
    for (const QString& named : {QFile::decodeName(fsPath), path, QDir::toNativeSeparators(path)}) {
      while (why.startsWith(named + QStringLiteral(": "))) why.remove(0, named.size() + 2);
    }
    if (error) *error = why;
    return false;
  };

  GError* gerr = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(fsPath.constData(), &gerr);
  if (!sink) {
    const QString why = gerr ? QString::fromUtf8(gerr->message) : QStringLiteral("cannot create the file");
    if (gerr) g_error_free(gerr);
    return fail(why);
  }
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
  bool ok = child != nullptr;
  const char* data = stream.constData();
  gsf_off_t left = stream.size();
  while (ok && left > 0) {
    const size_t n = static_cast<size_t>(std::min<gsf_off_t>(left, 1 << 16));
    ok = gsf_output_write(child, n, reinterpret_cast<const guint8*>(data));
    data += n;
    left -= static_cast<gsf_off_t>(n);
  }
  if (child) {
    ok = gsf_output_close(child) && ok;
    g_object_unref(child);
  }
  ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
  g_object_unref(ole);
  ok = (gsf_output_is_closed(sink) || gsf_output_close(sink)) && ok;
  QString why;
  if (const GError* e = gsf_output_error(sink)) why = QString::fromUtf8(e->message);
  g_object_unref(sink);
  if (!ok) return fail(why.isEmpty() ? QStringLiteral("cannot write the file") : why);
  return true;
}

}  // namespace tarnvel::xls
