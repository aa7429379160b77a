/*
 * Drives the widgets as a user would, with QTest clicks and keys, and checks the results through
 * QSignalSpy and widget state. ComboCheckBox tests cover selection order, the first row's
 * tri-state behaviour, signal counts and row colours. MyLineEdit tests cover what reaches
 * data_signal for accepted, dropped and refused input. The remaining tests check popup opening on
 * a press, fixed construction settings, and the message-box hook and minimum size.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "widgets/InfoWidget.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/universal_module.h"

using namespace tarnvel::widgets;

namespace {

using Write = QPair<quint32, QByteArray>;

// Returns "Channel 0" to "Channel n-1". These serve both as the rows and as the expected signal
// payload.
QStringList channels(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QStringLiteral("Channel %1").arg(i);
  return out;
}

// Clicks a row the way a user does: the release over its check box flips it.
void clickRow(mycombobox::ComboCheckBox& box, int row) {
  // Row 0 is the "全部" row, so channel i sits at row i + 1.
  QTest::mouseClick(box.qCheckBox[row], Qt::LeftButton);
}

QStringList lastSigna(const QSignalSpy& spy) {
  // Takes the first argument of the latest emission, the selected names.
  return spy.last().at(0).toStringList();
}

TEST(ComboCheckBox, RowsInRowOrderWithPartialAll) {
  mycombobox::ComboCheckBox box(channels(10));
  QSignalSpy spy(&box, &mycombobox::ComboCheckBox::signa);
  // Ten channels plus the first row make 11.
  EXPECT_EQ(box.row_num, 11);
  EXPECT_EQ(box.items.first(), QStringLiteral("全部"));
  EXPECT_TRUE(box.qLineEdit->text().isEmpty());

  clickRow(box, 4);  // Channel 3
  // Clicked out of order, yet both the list and the text come back in row order.
  clickRow(box, 1);  // Channel 0
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(lastSigna(spy), QStringList({"Channel 0", "Channel 3"}));
  EXPECT_EQ(box.qLineEdit->text(), "Channel 0;Channel 3;");
  // Partially checked means some channels are ticked, but not all of them.
  EXPECT_EQ(box.qCheckBox[0]->checkState(), Qt::PartiallyChecked);

  // "全部" while partial clears everything.
  spy.clear();
  clickRow(box, 0);
  // Two rows were ticked, so clearing emits once per row that changed.
  EXPECT_EQ(spy.count(), 2);  // one emission per row that changed
  EXPECT_TRUE(lastSigna(spy).isEmpty());
  EXPECT_EQ(box.qCheckBox[0]->checkState(), Qt::Unchecked);
  EXPECT_TRUE(box.qLineEdit->text().isEmpty());
}

TEST(ComboCheckBox, AllSelectsEverythingThenClears) {
  mycombobox::ComboCheckBox box(channels(10));
  QSignalSpy spy(&box, &mycombobox::ComboCheckBox::signa);
  clickRow(box, 0);
  // All ten rows flip, one emission each. The last emission carries the full list.
  EXPECT_EQ(spy.count(), 10);
  EXPECT_EQ(lastSigna(spy), channels(10));
  EXPECT_EQ(box.qCheckBox[0]->checkState(), Qt::Checked);
  EXPECT_EQ(box.Selectedrow_num, 10);
  EXPECT_EQ(box.qLineEdit->text(), channels(10).join(';') + ';');

  spy.clear();
  clickRow(box, 0);
  EXPECT_EQ(spy.count(), 10);
  EXPECT_TRUE(lastSigna(spy).isEmpty());
  EXPECT_EQ(box.Selectedrow_num, 0);
}

TEST(ComboCheckBox, TickingEveryRowChecksAllAndPartialWithNoneSelectsAll) {
  mycombobox::ComboCheckBox box(channels(3));
  // Ticking every channel row by hand also checks row 0.
  for (int row = 1; row <= 3; ++row) clickRow(box, row);
  EXPECT_EQ(box.qCheckBox[0]->checkState(), Qt::Checked);
  box.clear();
  EXPECT_EQ(box.Selectedrow_num, 0);
  QSignalSpy spy(&box, &mycombobox::ComboCheckBox::signa);
  // Partial with nothing selected resolves to selecting all.
  box.qCheckBox[0]->setCheckState(Qt::PartiallyChecked);  // as a tristate click would
  EXPECT_EQ(lastSigna(spy), channels(3));
  EXPECT_EQ(box.qCheckBox[0]->checkState(), Qt::Checked);
}

TEST(ComboCheckBox, RowColoursMatchCurveColours) {
  mycombobox::ComboCheckBox box(channels(16));
  ASSERT_EQ(box.qListWidget->count(), 17);
  // Row 0 and each channel row carry fixed background colours.
  EXPECT_EQ(box.qListWidget->item(0)->background().color(), QColor(0, 85, 127));
  EXPECT_EQ(box.qListWidget->item(1)->background().color(), QColor(170, 0, 0));
  EXPECT_EQ(box.qListWidget->item(16)->background().color(), QColor(255, 85, 0));
  EXPECT_EQ(box.maxVisibleItems(), 100);
}

TEST(MyLineEdit, EnterEmitsEncodedBytesAtTheAddress) {
  universal_module::MyLineEdit cell("0x20000010", 4, "unsigned int");
  EXPECT_EQ(cell.addr, 0x20000010u);
  EXPECT_EQ(cell.text(), "00000000");
  QSignalSpy spy(&cell, &universal_module::MyLineEdit::data_signal);
  // The initial "00000000" is acceptable, so Enter encodes four zero bytes.
  QTest::keyClick(&cell, Qt::Key_Return);
  ASSERT_EQ(spy.count(), 1);
  auto data = spy.at(0).at(0).value<Write>();
  EXPECT_EQ(data.first, 0x20000010u);
  EXPECT_EQ(data.second, QByteArray(4, '\0'));

  // Keystrokes that cannot lead to a number of the type are dropped.
  cell.clear();
  QTest::keyClicks(&cell, "-1a2");
  // The unsigned pattern has no '-' and no letters, so those keystrokes are dropped. "12" encodes
  // as 0x0c, low byte first.
  EXPECT_EQ(cell.text(), "12");
  QTest::keyClick(&cell, Qt::Key_Enter);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(1).at(0).value<Write>().second, QByteArray("\x0c\0\0\0", 4));
}

TEST(MyLineEdit, WritesWhatTheCellShowsOrNothing) {
  struct Row {
    const char* type;
    int size;
    const char* typed;
    const char* shown;
    QByteArray bytes;  // empty: refused
  };
  // "1e40" passes the float validator but exceeds a single, so it encodes empty. For short int the
  // 'e' of "-7e3" is dropped, leaving -73, written as b7 ff.
  const Row rows[] = {
      {"float", 4, "1e40", "1e40", {}},  // beyond a single: refused, never 140
      {"float", 4, "1e3", "1e3", QByteArray("\x00\x00\x7a\x44", 4)},
      {"double", 8, "-2.5E-1", "-2.5E-1", QByteArray("\0\0\0\0\0\0\xd0\xbf", 8)},
      {"float", 4, "1e", "1e", {}},       // unfinished: Enter is refused, not ignored
      {"float", 4, "", "", {}},           // empty likewise
      {"unsigned char", 1, "300", "300", {}},
      {"short int", 2, "-70000", "-70000", {}},
      {"short int", 2, "-7e3", "-73", QByteArray("\xb7\xff", 2)},  // the dropped "e" is visible
  };
  for (const Row& r : rows) {
    universal_module::MyLineEdit cell("20000000", r.size, r.type);
    // Removes the zeros the constructor put in, so typing starts from an empty text.
    cell.clear();
    QTest::keyClicks(&cell, r.typed);
    EXPECT_EQ(cell.text(), r.shown) << r.type << " " << r.typed;
    QSignalSpy spy(&cell, &universal_module::MyLineEdit::data_signal);
    QTest::keyClick(&cell, Qt::Key_Return);
    // Refused input still emits exactly once, with empty bytes.
    ASSERT_EQ(spy.count(), 1) << r.type << " " << r.typed;
    EXPECT_EQ(spy.at(0).at(0).value<Write>().second.toHex(), r.bytes.toHex()) << r.type << " " << r.typed;
  }
}

TEST(MyLineEdit, NotANumberEmitsEmptyBytes) {
  universal_module::MyLineEdit cell("20000000", 4, "float");
  // setText skips the keystroke check, so the cell can hold text the float pattern rejects. Enter
  // then takes the not-acceptable branch.
  cell.setText("1-2");
  QSignalSpy spy(&cell, &universal_module::MyLineEdit::data_signal);
  QTest::keyClick(&cell, Qt::Key_Return);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(spy.at(0).at(0).value<Write>().second.isEmpty());
}

TEST(ComboBoxes, PressOnTheTextOpensTheList) {
  universal_module::MyComboBox ports({"COM3", "COM4"});
  mycombobox::ComboCheckBox channels(QStringList{"Channel 0", "Channel 1"});
  for (QComboBox* box : {static_cast<QComboBox*>(&ports), static_cast<QComboBox*>(&channels)}) {
    box->show();
    // Both the read-only port combo and the check-box combo must open their list on a press over
    // the text.
    QTest::mousePress(box->lineEdit(), Qt::LeftButton);
    EXPECT_TRUE(box->view()->isVisible());
    box->hidePopup();
  }
}

TEST(PlainWidgets, ConstructionSettings) {
  universal_module::MyComboBox ports({"COM3 USB-SERIAL CH340 with a long description", "COM4"});
  EXPECT_EQ(ports.toolTip(), ports.itemText(0));
  ASSERT_NE(ports.lineEdit(), nullptr);
  EXPECT_TRUE(ports.lineEdit()->isReadOnly());
  EXPECT_EQ(ports.lineEdit()->cursorPosition(), 0);
  ports.setCurrentIndex(1);
  // Emitted by hand to run ResetCursor, since setCurrentIndex does not emit activated.
  emit ports.activated(1);
  EXPECT_EQ(ports.toolTip(), "COM4");

  universal_module::MyLabel1 title("串口设置");
  EXPECT_EQ(title.styleSheet(), "color:red;");
  EXPECT_EQ(title.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  universal_module::MyCheckBox1 rowBox("7");
  EXPECT_EQ(rowBox.objectName(), "7");
  EXPECT_TRUE(rowBox.text().isEmpty());

  Info info;
  EXPECT_EQ(info.label->text(), "提示:");
  info.UpdateInfo("g_counter");
  EXPECT_EQ(info.label->text(), "提示:g_counter");
  EXPECT_TRUE(info.windowFlags() & Qt::FramelessWindowHint);
}

TEST(MessageBox, HookAnswersAndStyledBoxIsAtLeast400By100) {
  {
    tarnvel::widgets::MessageRecorder recorder;
    recorder.answer(QMessageBox::No);
    // The test expects the recorder's preset answer instead of a shown dialog, and one record per
    // call.
    EXPECT_EQ(tarnvel::widgets::showMessage(nullptr, QMessageBox::Question, "Tarnvel", "是否关闭Tarnvel?",
                                   QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    // The test expects Ok here even though the preset answer is No.
    EXPECT_EQ(tarnvel::widgets::showNotice(nullptr, QMessageBox::Information, "用户手册不存在"), QMessageBox::Ok);
    ASSERT_EQ(recorder.shown().size(), 2u);
    EXPECT_EQ(recorder.shown()[1].title, "提示");
    EXPECT_TRUE(recorder.shown()[1].styled);
  }
  std::unique_ptr<QMessageBox> box(
      tarnvel::widgets::makeMessageBox(nullptr, {QMessageBox::Warning, "提示", "x", QMessageBox::Ok, true}));
  box->show();
  // Processing events lets the shown box reach its laid-out size before it is measured.
  QApplication::processEvents();
  EXPECT_GE(box->width(), 400);
  EXPECT_GE(box->height(), 100);
  box->hide();
}

}  // namespace
