#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "XlsReadBack.h"
#include "xls/Workbook.h"

using tarnvel::xls::Workbook;
using tarnvel::xls::test::readBack;

namespace {

QString emoji() {
  return QString::fromUcs4(U"\U0001F600");
}  // a surrogate pair in UTF-16

}  // namespace

TEST(XlsWorkbook, EveryCellReadsBackWithAStrictReader) {
  QTemporaryDir dir;
  Workbook book;
  auto& s0 = book.addSheet("sheet0");
  s0.setText(0, 0, QString::fromUtf8("通道"));
  s0.setNumber(0, 1, 1);
  s0.setNumber(0, 2, 4);
  s0.setNumber(1, 1, -126412);
  s0.setNumber(2, 1, 4294967295.0);
  s0.setNumber(3, 1, 0.1);
  s0.setNumber(4, 1, -1e300);
  s0.setText(5, 3, "plain");
  s0.setText(6, 3, QString::fromUtf8("通道"));  // shared string used twice
  s0.setNumber(7, 2, 1);
  s0.setNumber(7, 2, 2);  // a later write replaces the earlier
  s0.setText(8, 0, emoji() + "x");
  book.addSheet(QString::fromUtf8("第二页"));  // an empty sheet
  auto& s2 = book.addSheet("a-name-longer-than-thirty-one-characters");
  s2.setNumber(65535, 255, 7.5);  // the last cell the format can hold
  s2.setText(3, 0, "");

  const QString path = dir.filePath("book.xlsx");  // the format does not follow the name
  QString err;
  ASSERT_TRUE(book.save(path, &err)) << err.toStdString();

  const auto dump = readBack(path);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  ASSERT_EQ(dump.sheets.size(), 3);
  EXPECT_EQ(dump.sheets[0].name, "sheet0");
  EXPECT_EQ(dump.sheets[1].name, QString::fromUtf8("第二页"));
  EXPECT_EQ(dump.sheets[2].name, "a-name-longer-than-thirty-one-c");

  QMap<QPair<int, int>, QVariant> want{
      {{0, 0}, QString::fromUtf8("通道")},
      {{0, 1}, 1.0},
      {{0, 2}, 4.0},
      {{1, 1}, -126412.0},
      {{2, 1}, 4294967295.0},
      {{3, 1}, 0.1},
      {{4, 1}, -1e300},
      {{5, 3}, QString("plain")},
      {{6, 3}, QString::fromUtf8("通道")},
      {{7, 2}, 2.0},
      {{8, 0}, emoji() + "x"},
  };
  EXPECT_EQ(dump.sheets[0].cells, want);
  EXPECT_TRUE(dump.sheets[1].cells.isEmpty());
  EXPECT_EQ(dump.sheets[2].rows, 65536);
  EXPECT_EQ(dump.sheets[2].columns, 256);
  EXPECT_EQ(dump.sheets[2].cells.value({65535, 255}), QVariant(7.5));
  EXPECT_EQ(dump.sheets[2].cells.value({3, 0}), QVariant(QString()));
}

// Enough strings to fill several SST records, of both widths and with
// surrogate pairs, so that splits land on headers, on characters and between
// the halves of a pair; all of them must come back unchanged.
TEST(XlsWorkbook, SharedStringsSplitAcrossContinueRecords) {
  QTemporaryDir dir;
  Workbook book;
  auto& sheet = book.addSheet("strings");
  QRandomGenerator rng(1234);
  QStringList written;
  for (int i = 0; i < 400; ++i) {
    QString s;
    const int len = static_cast<int>(rng.bounded(1, 300));
    const int kind = i % 3;
    for (int k = 0; k < len; ++k) {
      if (kind == 0)
        s += QChar('a' + static_cast<int>(rng.bounded(26)));
      else if (kind == 1)
        s += QChar(0x4E00 + static_cast<int>(rng.bounded(200)));
      else
        s += (k % 2) ? emoji() : QString(QChar(0xE9));
    }
    s += QString::number(i);  // all different
    written.append(s);
    ASSERT_TRUE(sheet.setText(i, 0, s));
  }
  // One string longer than a whole record, at the text limit of a cell.
  QString longest(tarnvel::xls::kMaxTextLength, QChar(0x4E2D));
  written.append(longest);
  ASSERT_TRUE(sheet.setText(400, 0, longest));

  const QString path = dir.filePath("strings.xls");
  QString err;
  ASSERT_TRUE(book.save(path, &err)) << err.toStdString();
  const auto dump = readBack(path);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  ASSERT_EQ(dump.sheets.size(), 1);
  for (int i = 0; i < written.size(); ++i)
    EXPECT_EQ(dump.sheets[0].cells.value({i, 0}).toString(), written[i]) << "row " << i;
}

// 64-bit integers keep every digit: a number cell while a double holds the
// value exactly, a text cell with the decimal digits beyond that.
TEST(XlsWorkbook, IntegersADoubleCannotHoldBecomeText) {
  struct Row {
    bool isSigned;
    int64_t i;
    uint64_t u;
    QVariant cell;
  };
  const Row rows[] = {
      {true, 0, 0, QVariant(0.0)},
      {true, -5, 0, QVariant(-5.0)},
      {true, 9007199254740992, 0, QVariant(9007199254740992.0)},  // 2^53
      {true, 9007199254740993, 0, QVariant(QString("9007199254740993"))},
      {true, -9007199254740993, 0, QVariant(QString("-9007199254740993"))},
      {true, INT64_MIN, 0, QVariant(-9223372036854775808.0)},  // -2^63 is exact
      {true, INT64_MAX, 0, QVariant(QString("9223372036854775807"))},
      {true, 1LL << 62, 0, QVariant(4611686018427387904.0)},
      {false, 0, 4294967295u, QVariant(4294967295.0)},
      {false, 0, 9007199254740993u, QVariant(QString("9007199254740993"))},
      {false, 0, 1ull << 63, QVariant(9223372036854775808.0)},
      {false, 0, UINT64_MAX, QVariant(QString("18446744073709551615"))},
      {false, 0, 18446744073709549568u, QVariant(18446744073709549568.0)},  // 2^64 - 2^11, the largest exact
  };
  QTemporaryDir dir;
  Workbook book;
  auto& sheet = book.addSheet("s");
  int row = 0;
  for (const Row& r : rows) ASSERT_TRUE(r.isSigned ? sheet.setInteger(row++, 0, r.i) : sheet.setUnsigned(row++, 0, r.u));
  const QString path = dir.filePath("ints.xls");
  QString err;
  ASSERT_TRUE(book.save(path, &err)) << err.toStdString();
  const auto dump = readBack(path);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  row = 0;
  for (const Row& r : rows) {
    const QVariant got = dump.sheets[0].cells.value({row++, 0});
    EXPECT_EQ(got.userType(), r.cell.userType()) << r.cell.toString().toStdString();
    EXPECT_EQ(got, r.cell) << got.toString().toStdString();
  }
}

TEST(XlsWorkbook, RefusesCellsTheFormatCannotHold) {
  Workbook book;
  auto& sheet = book.addSheet("s");
  struct Case {
    int row, column;
  };
  const Case bad[] = {{0, 256}, {65536, 0}, {-1, 0}, {0, -1}};
  for (const Case& c : bad) {
    EXPECT_FALSE(sheet.setNumber(c.row, c.column, 1)) << c.row << "," << c.column;
    EXPECT_FALSE(sheet.error().isEmpty());
    EXPECT_FALSE(sheet.setText(c.row, c.column, "x"));
  }
  EXPECT_FALSE(sheet.setText(0, 0, QString(tarnvel::xls::kMaxTextLength + 1, 'x')));

  // Nothing refused made it into the file.
  QTemporaryDir dir;
  QString err;
  ASSERT_TRUE(book.save(dir.filePath("empty.xls"), &err));
  const auto dump = readBack(dir.filePath("empty.xls"));
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  EXPECT_TRUE(dump.sheets[0].cells.isEmpty());
}

TEST(XlsWorkbook, SaveFailureCarriesTheReasonWithoutThePath) {
  QTemporaryDir dir;
  Workbook book;
  book.addSheet("s").setNumber(0, 0, 1);
  struct Row {
    QString path;
    int errnoValue;  // 0: any reason
  };
  const Row rows[] = {{dir.filePath("missing/dir/book.xls"), ENOENT}, {"/dev/full", 0}, {dir.path(), 0}};
  for (const Row& r : rows) {
    if (!QFileInfo::exists(r.path) && r.errnoValue == 0) continue;
    QString err;
    EXPECT_FALSE(book.save(r.path, &err)) << r.path.toStdString();
    // Neither the chosen file (the caller names it) nor the writer's temporary file.
    EXPECT_FALSE(err.isEmpty()) << r.path.toStdString();
    EXPECT_FALSE(err.contains(r.path)) << err.toStdString();
    EXPECT_FALSE(err.contains("gsf-save")) << err.toStdString();
    if (r.errnoValue) {
      EXPECT_EQ(err, QString::fromLocal8Bit(strerror(r.errnoValue)));
    }
  }
}
