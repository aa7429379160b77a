/*
 * Checks the three ways received data leaves the SWD tab: the per-pass log text from logLines, the
 * text export from exportText written through writeLocaleTextFile, and the workbook filled by
 * fillWorkbook, saved and read back. logLines takes the delivery layout, where list t holds
 * terminal t. The export functions take per-list vectors where, as the test data marks, list 0 is
 * untagged and terminal t sits at t + 1.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "XlsReadBack.h"
#include "common/TextFile.h"
#include "swd/SwdExport.h"
#include "swd/TerminalDecoder.h"
#include "xls/Workbook.h"

namespace tarnvel::swd {
namespace {

// Starts with kListCount empty lists and then replaces each listed index, so a repeated index
// keeps the later list.
QVariantList delivery(std::initializer_list<std::pair<int, QVariantList>> lists) {
  QVariantList all;
  for (int i = 0; i < kListCount; ++i) all.append(QVariant(QVariantList{}));
  for (const auto& [i, l] : lists) all[i] = QVariant(l);
  return all;
}

TEST(SwdLog, LinesPerSelectedTerminal) {
  const QVariantList d = delivery({{0, {qlonglong(12), qlonglong(13)}},
                                   {1, {3.0, 4.5, 1e-05, qlonglong(-7)}},
                                   {kUntagged, {qlonglong(99)}}});
  // Lines follow the selection order. A selected terminal with nothing still gets its header and
  // an empty line, and the unselected kUntagged list is not printed.
  EXPECT_EQ(logLines({0, 2}, d, "\r\n"), "通道0:\t12 13\r\n通道2:\t\r\n");
  // Reals keep a decimal point or exponent (3.0, 1e-05) and integers print as they are, all joined
  // by single spaces.
  EXPECT_EQ(logLines({1}, d, "\n"), "通道1:\t3.0 4.5 1e-05 -7\n");
  EXPECT_EQ(logLines({}, d, "\n"), "");
  // Texts keep their own line ends, as the system writes them.
  const QVariantList texts = delivery({{3, {QString("a\nb"), QString::fromLatin1("\xC8")}}});
  // Texts are joined by a space as well, and the Latin-1 byte 0xC8 comes out in its two-byte UTF-8
  // form.
  EXPECT_EQ(logLines({3}, texts, "\r\n"), "通道3:\ta\r\nb \xC3\x88\r\n");
}

TEST(SwdExport, TextLayout) {
  QVector<QStringList> texts(kListCount);
  texts[0] = QStringList{"u1", "u2"};
  texts[1] = QStringList{"zero\n", "more"};  // terminal 0
  texts[4] = QStringList{"three"};
  // Header lines end with \r\n whatever the line end argument; only newlines inside terminal texts
  // take it, so "zero\n" then "more" gives "zero\r\nmore" here and "zero\nmore" in the file below.
  // Untagged texts are concatenated with nothing between them.
  EXPECT_EQ(exportText(texts, {0, 3}, "\r\n"),
            "无通道:\r\nu1u2\r\n通道0:\r\nzero\r\nmore\r\n通道3:\r\nthree");
  // The untagged section is written even when no terminal is selected.
  EXPECT_EQ(exportText(texts, {}, "\n"), "无通道:\r\nu1u2");
  // With every list empty, each section still gets its header and an empty body, and no line end
  // follows the last one.
  EXPECT_EQ(exportText(QVector<QStringList>(kListCount), {1, 2}, "\n"),
            "无通道:\r\n\r\n通道1:\r\n\r\n通道2:\r\n");

  QTemporaryDir dir;
  const QString path = dir.filePath("out.txt");
  QString error;
  // The file is written in the local 8-bit encoding, so fromLocal8Bit reads the same text back.
  ASSERT_TRUE(tarnvel::common::writeLocaleTextFile(path, exportText(texts, {0}, "\n"), &error))
      << error.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLocal8Bit(f.readAll()), "无通道:\r\nu1u2\r\n通道0:\r\nzero\nmore");
  // A path inside a missing directory makes the write return false.
  EXPECT_FALSE(tarnvel::common::writeLocaleTextFile(dir.filePath("no/such/dir.txt"), "x", &error));
}

TEST(SwdExport, WorkbookSheetsAndColumns) {
  QVector<QVector<double>> numbers(kListCount);
  numbers[0] = {1.5, 2};                // untagged
  numbers[3] = QVector<double>(60001);  // terminal 2
  for (int k = 0; k < 60001; ++k) numbers[3][k] = k;
  numbers[6] = {-4};  // terminal 5, not selected

  QTemporaryDir dir;
  const QString path = dir.filePath("out.xlsx");  // the .xls format whatever the name
  tarnvel::xls::Workbook book;
  QString error;
  // Each sheet repeats the header row and takes 60000 data rows. The 60001 values of terminal 2
  // fill rows 1 to 60000 of sheet0, so value 59999 sits at row 60000, and the last value, 60000,
  // goes to row 1 of sheet1, which therefore has 2 rows.
  ASSERT_TRUE(fillWorkbook(book, numbers, {0, 2}, &error));
  ASSERT_TRUE(book.save(path, &error)) << error.toStdString();
  auto dump = tarnvel::xls::test::readBack(path);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  ASSERT_EQ(dump.sheets.size(), 2);
  EXPECT_EQ(dump.sheets[0].name, "sheet0");
  EXPECT_EQ(dump.sheets[1].name, "sheet1");
  // Columns are the untagged list first, then the selected terminals in selection order;
  // unselected terminal 5 gets no column on any sheet.
  for (const auto& sheet : dump.sheets) {
    EXPECT_EQ(sheet.cells.value({0, 0}).toString(), "无通道");
    EXPECT_EQ(sheet.cells.value({0, 1}).toString(), "通道0");
    EXPECT_EQ(sheet.cells.value({0, 2}).toString(), "通道2");
    EXPECT_EQ(sheet.columns, 3);
  }
  EXPECT_EQ(dump.sheets[0].cells.value({1, 0}).toDouble(), 1.5);
  EXPECT_EQ(dump.sheets[0].cells.value({2, 0}).toDouble(), 2);
  EXPECT_FALSE(dump.sheets[0].cells.contains({3, 0}));  // a shorter column stays empty below
  EXPECT_FALSE(dump.sheets[0].cells.contains({1, 1}));  // terminal 0 has nothing
  EXPECT_EQ(dump.sheets[0].cells.value({60000, 2}).toDouble(), 59999);
  EXPECT_EQ(dump.sheets[1].cells.value({1, 2}).toDouble(), 60000);
  EXPECT_EQ(dump.sheets[1].rows, 2);

  // Nothing received and no terminal selected: one sheet with its header.
  tarnvel::xls::Workbook empty;
  ASSERT_TRUE(fillWorkbook(empty, QVector<QVector<double>>(kListCount), {}, &error));
  ASSERT_TRUE(empty.save(dir.filePath("empty.xls"), &error));
  auto e = tarnvel::xls::test::readBack(dir.filePath("empty.xls"));
  ASSERT_TRUE(e.ok) << e.error.toStdString();
  ASSERT_EQ(e.sheets.size(), 1);
  EXPECT_EQ(e.sheets[0].cells.size(), 1);
  EXPECT_EQ(e.sheets[0].cells.value({0, 0}).toString(), "无通道");
}

}  // namespace
}  // namespace tarnvel::swd
