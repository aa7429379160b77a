#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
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

TEST(XlsWorkbook, SaveFailureCarriesAReason) {
  QTemporaryDir dir;
  Workbook book;
  book.addSheet("s").setNumber(0, 0, 1);
  QString err;
  const QString path = dir.filePath("missing/dir/book.xls");
  EXPECT_FALSE(book.save(path, &err));
  // The message names the file the user chose, never the writer's temporary file.
  EXPECT_TRUE(err.startsWith(path + ": ")) << err.toStdString();
  EXPECT_FALSE(err.contains("gsf-save")) << err.toStdString();
  EXPECT_TRUE(err.contains(QString::fromLocal8Bit(strerror(ENOENT)))) << err.toStdString();
}
