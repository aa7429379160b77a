/*
 * Fills a workbook, saves it to a temporary directory and reads it back, checking sheet count,
 * header and cells. It also checks the log line format and the text export's line ends and
 * failure.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "XlsReadBack.h"
#include "uart/UartExport.h"
#include "xls/Workbook.h"

using namespace tarnvel::uart;
using tarnvel::xls::test::readBack;

namespace {

// Ten lists where channel ch gets lengths[ch] values (none past the given lengths), each d*10+ch:
// 30003 is index 3000 of channel 3.
QVector<QVector<double>> channels(const QVector<int>& lengths) {
  QVector<QVector<double>> out(10);
  for (int ch = 0; ch < 10; ++ch)
    for (int d = 0; d < lengths.value(ch); ++d) out[ch].append(d * 10 + ch);
  return out;
}

tarnvel::xls::test::BookDump exportAndRead(const QVector<QVector<double>>& lists,
                                           const QVector<int>& selected) {
  QTemporaryDir dir;
  tarnvel::xls::Workbook book;
  QString err;
  // EXPECT rather than ASSERT, so a failure is reported and the dump is still returned.
  EXPECT_TRUE(fillWorkbook(book, lists, selected, &err)) << err.toStdString();
  EXPECT_TRUE(book.save(dir.filePath("out.xls"), &err)) << err.toStdString();
  auto dump = readBack(dir.filePath("out.xls"));
  EXPECT_TRUE(dump.ok) << dump.error.toStdString();
  return dump;
}

}  // namespace

TEST(UartWorkbook, NoSelectedChannelGivesOnlyTheHeader) {
  // Channel 0 has five values, so one sheet is made, holding only the header text cell.
  const auto dump = exportAndRead(channels({5, 5}), {});
  ASSERT_EQ(dump.sheets.size(), 1);
  EXPECT_EQ(dump.sheets[0].name, "sheet0");
  QMap<QPair<int, int>, QVariant> want{{{0, 0}, QString::fromUtf8("通道")}};
  EXPECT_EQ(dump.sheets[0].cells, want);
}

TEST(UartWorkbook, SheetsOf60000ValuesPerChannel) {
  // 150000 / 60000 + 1 = 3 sheets of 60000, 60000 and 30000 rows. Header numbers are 1 and 4
  // (channels 0 and 3, one-based); each sheet has three header cells plus two per row.
  const auto dump = exportAndRead(channels({150000, 0, 0, 150000}), {0, 3});
  ASSERT_EQ(dump.sheets.size(), 3);
  const int dataRows[] = {60000, 60000, 30000};
  for (int s = 0; s < 3; ++s) {
    const auto& sh = dump.sheets[s];
    EXPECT_EQ(sh.name, QString("sheet%1").arg(s));
    EXPECT_EQ(sh.rows, dataRows[s] + 1);
    EXPECT_EQ(sh.cells.value({0, 0}), QVariant(QString::fromUtf8("通道")));
    EXPECT_EQ(sh.cells.value({0, 1}), QVariant(1.0));
    EXPECT_EQ(sh.cells.value({0, 2}), QVariant(4.0));
    EXPECT_EQ(sh.cells.size(), 3 + 2 * dataRows[s]);
    for (int r = 1; r <= dataRows[s]; ++r) {
      const int d = s * 60000 + r - 1;
      ASSERT_EQ(sh.cells.value({r, 1}), QVariant(double(d * 10 + 0))) << s << "," << r;
      ASSERT_EQ(sh.cells.value({r, 2}), QVariant(double(d * 10 + 3))) << s << "," << r;
    }
  }
}

TEST(UartWorkbook, SheetCountFollowsChannelZeroEvenUnselected) {
  // Exactly 60000 values: a second sheet with only its header row.
  auto dump = exportAndRead(channels({0, 60000}), {1});
  ASSERT_EQ(dump.sheets.size(), 2);
  EXPECT_EQ(dump.sheets[0].rows, 60001);
  EXPECT_EQ(dump.sheets[1].cells.size(), 2);
  EXPECT_EQ(dump.sheets[1].cells.value({0, 1}), QVariant(2.0));

  // Unselected channel 0 holds 60001 values, giving two sheets; sheet 0 has two header cells plus
  // channel 1's three values.
  dump = exportAndRead(channels({60001, 3}), {1});
  ASSERT_EQ(dump.sheets.size(), 2);
  EXPECT_EQ(dump.sheets[0].cells.size(), 2 + 3);
}

TEST(UartFiles, LogLineAndTextExport) {
  Frame f;
  f.count = 2;
  f.values = {16, 32};
  f.stamps = {0.5, 0.5};
  EXPECT_EQ(logLine(f, "\n"), "16\t0.5\t32\t0.5\t\n");
  f.values[1] = -126412;
  f.stamps[1] = 1e-05;
  EXPECT_EQ(logLine(f, "\r\n"), "16\t0.5\t-126412\t1e-05\t\r\n");
  EXPECT_EQ(logLine(Frame{}, "\n"), "\n");

  QTemporaryDir dir;
  const QString path = dir.filePath("data.txt");
  QString err;
  ASSERT_TRUE(writeTextExport(path, "10 20 \n30 40 \n", "\r\n", &err));
  QFile in(path);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(in.readAll(), QByteArray("10 20 \r\n30 40 \r\n"));
  in.close();
  ASSERT_TRUE(writeTextExport(path, "", "\n", &err));  // replaces with an empty file
  EXPECT_EQ(QFile(path).size(), 0);
  EXPECT_FALSE(writeTextExport(dir.filePath("no/such/dir.txt"), "x", "\n", &err));
  EXPECT_FALSE(err.isEmpty());
}
