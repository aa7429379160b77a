#include <fcntl.h>
#include <gtest/gtest.h>

#include "testsupport/SaveFailures.h"
#include "testsupport/WaitFor.h"
#include <pty.h>
#include <qcustomplot.h>
#include <termios.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <memory>

#include "XlsReadBack.h"
#include "common/Settings.h"
#include "plot/WaveformView.h"
#include "uart/RevData.h"
#include "uart/UARTPrint.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/universal_module.h"

using tarnvel::uart::Frame;
using tarnvel::uart::UARTPrint;

namespace {

QString u(const char* s) {
  return QString::fromUtf8(s);
}

using tarnvel::test::waitFor;

// Runs each test in a fresh working directory holding ./loginfo/UART and
// its own config.ini.
class TabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QDir::currentPath();
    ASSERT_TRUE(dir_.isValid());
    QDir::setCurrent(dir_.path());
    QDir().mkpath("loginfo/UART");
  }
  void TearDown() override { QDir::setCurrent(previous_); }

  // Selects channels by number in the tab's channel selector.
  static void selectChannels(UARTPrint& tab, const QVector<int>& channels) {
    for (int row = 1; row <= 10; ++row)
      tab.right_comboBox7->qCheckBox[row]->setChecked(channels.contains(row - 1));
  }

  static Frame frame(QVector<int64_t> values, QVector<double> stamps) {
    Frame f;
    f.count = values.size();
    for (int i = 0; i < values.size(); ++i) {
      f.values[static_cast<size_t>(i)] = values[i];
      f.stamps[static_cast<size_t>(i)] = stamps[i];
    }
    f.hex = "10 20 \r\n";
    return f;
  }

  QTemporaryDir dir_;
  QString previous_;
  tarnvel::widgets::MessageRecorder messages_;
};

// A pseudo-terminal whose slave end is listed as an extra port.
struct Pty {
  Pty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
      termios tio{};
      tcgetattr(slave, &tio);
      cfmakeraw(&tio);
      tcsetattr(slave, TCSANOW, &tio);
      path = QString::fromLocal8Bit(name);
    }
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void write(const std::vector<uint8_t>& bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(master, bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  int master = -1, slave = -1;
  QString path;
};

std::vector<uint8_t> uint16Frame(int first) {
  std::vector<uint8_t> f{0xAA, 0xAA, 0xF1, 24};
  for (int j = 0; j < 12; ++j) {
    const int v = first + j;
    f.push_back(static_cast<uint8_t>(v & 0xFF));
    f.push_back(static_cast<uint8_t>(v >> 8));
  }
  f.push_back(tarnvel::uart::checksum(f.data(), f.size()));
  return f;
}

// How often the GUI thread's event loop wakes up within `ms` milliseconds: a
// handful on an idle tab, thousands when something polls without pause.
int wakeUpsWithin(int ms) {
  int wakeUps = 0;
  QEventLoop loop;
  const auto counter = QObject::connect(QAbstractEventDispatcher::instance(),
                                        &QAbstractEventDispatcher::aboutToBlock, [&] { ++wakeUps; });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  QObject::disconnect(counter);
  return wakeUps;
}

int extraPortIndex(const UARTPrint& tab, const QString& path) {
  for (int i = 0; i < tab.port_list.size(); ++i)
    if (tab.port_list[i] == path) return i;
  return -1;
}

}  // namespace

TEST_F(TabTest, OpeningChecksAndFailures) {
  UARTPrint tab;
  tab.get_port();
  if (QSerialPortInfo::availablePorts().isEmpty()) {
    EXPECT_EQ(messages_.texts(), QStringList{u("未发现串口设备或串口设备已断开连接！")});
    EXPECT_EQ(tab.right_comboBox1->count(), 0);
    messages_.clear();
    tab.OpenSer();
    EXPECT_EQ(messages_.texts(), QStringList{u("串口设备为空！")});
    EXPECT_EQ(messages_.shown()[0].icon, QMessageBox::Information);
    EXPECT_EQ(messages_.shown()[0].title, u("提示"));
  }

  // A listed device that does not exist: the opening fails and nothing changes.
  messages_.clear();
  tarnvel::common::settings::setValue("Serial/extra_ports", dir_.filePath("no-such-tty"));
  tab.get_port();
  tab.right_comboBox1->setCurrentIndex(extraPortIndex(tab, dir_.filePath("no-such-tty")));
  selectChannels(tab, {});
  EXPECT_TRUE(tab.CheckTermianl.isEmpty());
  tab.OpenSer();
  EXPECT_EQ(messages_.texts(), QStringList{u("至少选择一个通道！")});
  selectChannels(tab, {0});
  messages_.clear();
  tab.OpenSer();
  EXPECT_EQ(messages_.texts(), QStringList{u("打开串口失败,请检查串口是否被占用！")});
  EXPECT_EQ(messages_.shown()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(tab.right_button1->text(), u("打开串口"));
  EXPECT_TRUE(tab.right_comboBox2->isEnabled());
  EXPECT_FALSE(tab.thread);

  // A real device but no log folder: the port is released again.
  Pty pty;
  ASSERT_FALSE(pty.path.isEmpty());
  tarnvel::common::settings::setValue("Serial/extra_ports", pty.path);
  tab.get_port();
  tab.right_comboBox1->setCurrentIndex(extraPortIndex(tab, pty.path));
  QDir("loginfo").removeRecursively();
  messages_.clear();
  tab.OpenSer();
  EXPECT_EQ(messages_.texts(), QStringList{u("打开串口失败,请检查串口是否被占用！")});
  EXPECT_EQ(tab.right_button1->text(), u("打开串口"));
  EXPECT_FALSE(tab.time_draw.isActive());
  QDir().mkpath("loginfo/UART");
  messages_.clear();
  tab.OpenSer();
  EXPECT_TRUE(messages_.texts().isEmpty());
  EXPECT_EQ(tab.right_button1->text(), u("关闭串口"));
  // Unticking every channel does not stop the closing.
  selectChannels(tab, {});
  tab.OpenSer();
  EXPECT_EQ(tab.right_button1->text(), u("打开串口"));
  EXPECT_TRUE(messages_.texts().isEmpty());
}

TEST_F(TabTest, EndToEndThroughAPseudoTerminal) {
  Pty pty;
  ASSERT_FALSE(pty.path.isEmpty());
  tarnvel::common::settings::setValue("Serial/extra_ports", pty.path);

  UARTPrint tab;
  tab.resize(1000, 600);
  tab.show();
  tab.get_port();
  const int idx = extraPortIndex(tab, pty.path);
  ASSERT_GE(idx, 0);
  tab.right_comboBox1->setCurrentIndex(idx);
  EXPECT_TRUE(tab.right_comboBox1->currentText().contains(pty.path));
  tab.right_comboBox9->setCurrentText("Uint16");
  selectChannels(tab, {0, 3});
  EXPECT_EQ(tab.CheckTermianl, (QVector<int>{0, 3}));
  tab.right_checkBox2->setChecked(true);

  tab.OpenSer();
  ASSERT_EQ(tab.right_button1->text(), u("关闭串口")) << messages_.texts().join(",").toStdString();
  EXPECT_FALSE(tab.right_button5->isEnabled());
  EXPECT_FALSE(tab.right_button6->isEnabled());
  EXPECT_FALSE(tab.right_button2->isEnabled());
  EXPECT_FALSE(tab.right_comboBox1->isEnabled());
  EXPECT_TRUE(tab.right_button4->isEnabled());
  EXPECT_TRUE(tab.connectionOpen());
  tab.time_draw.stop();  // the test drives the redraws itself

  // The first chunk after opening is discarded: send a lone byte first.
  pty.write({0x00});
  ASSERT_TRUE(waitFor([&] { return tab.thread->reads() > 0; }));
  const int frames = 300;
  for (int i = 0; i < frames; i += 30) {
    std::vector<uint8_t> chunk;
    for (int k = i; k < i + 30; ++k) {
      const auto f = uint16Frame(k * 16);
      chunk.insert(chunk.end(), f.begin(), f.end());
    }
    pty.write(chunk);
    QThread::msleep(2);
  }
  ASSERT_TRUE(waitFor([&] { return tab.data_sum_1["drawdata9"].size() == frames; }))
      << tab.data_sum_1["drawdata9"].size();

  // All ten channels fill, whatever is selected; stamps never go backwards.
  for (int ch = 0; ch < 10; ++ch) {
    const auto& v = tab.data_sum_1[QString("drawdata%1").arg(ch)];
    const auto& t = tab.time_sum[QString("timedata%1").arg(ch)];
    ASSERT_EQ(v.size(), frames);
    ASSERT_EQ(t.size(), frames);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(v[i], i * 16 + ch);
      if (i > 0) {
        ASSERT_LE(t[i - 1], t[i]);
      }
    }
    EXPECT_GT(t[0], 0.0);
  }

  // The auto-save log: an empty line, then one line per frame.
  QFile log(tab.savepath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = log.readAll().split('\n');
  ASSERT_EQ(lines.size(), frames + 2);  // leading empty line, trailing line end
  EXPECT_TRUE(lines[0].isEmpty());
  for (int i = 0; i < frames; ++i) {
    const QList<QByteArray> fields = lines[i + 1].split('\t');
    ASSERT_EQ(fields.size(), 21) << lines[i + 1].toStdString();
    for (int ch = 0; ch < 10; ++ch) {
      ASSERT_EQ(fields[2 * ch].toInt(), i * 16 + ch);
      ASSERT_EQ(fields[2 * ch + 1].toDouble(), tab.time_sum[QString("timedata%1").arg(ch)][i]);
    }
  }

  // First tick: draws nothing and drops the first sample of the selected channels.
  tab.on_time_draw_timeout();
  EXPECT_EQ(tab.left_plotwin->curveCount(), 0);
  EXPECT_EQ(tab.data_sum_1["drawdata0"].size(), frames - 1);
  EXPECT_EQ(tab.data_sum_1["drawdata1"].size(), frames);
  EXPECT_EQ(tab.data_sum_1["drawdata3"].size(), frames - 1);
  tab.on_time_draw_timeout();
  ASSERT_EQ(tab.left_plotwin->curveCount(), 2);
  EXPECT_EQ(tab.left_plotwin->plot()->graph(0)->pen().color(), QColor(170, 0, 0));
  EXPECT_EQ(tab.left_plotwin->plot()->graph(1)->pen().color(), QColor(0, 170, 0));
  EXPECT_EQ(tab.left_plotwin->drawnWindows().keys(), (QList<int>{0, 3}));

  // Data display: the hexadecimal lines of the next frames.
  tab.right_comboBox6->setCurrentIndex(1);
  EXPECT_FALSE(tab.left_textBrowser->isHidden());
  pty.write(uint16Frame(0x0A0B));
  ASSERT_TRUE(waitFor([&] { return !tab.left_textBrowser->toPlainText().isEmpty(); }));
  EXPECT_EQ(tab.left_textBrowser->toPlainText(),
            "0B 0A 0C 0A 0D 0A 0E 0A 0F 0A 10 0A 11 0A 12 0A 13 0A 14 0A 15 0A 16 0A \n");
  tab.right_comboBox6->setCurrentIndex(0);

  tab.OpenSer();
  EXPECT_EQ(tab.right_button1->text(), u("打开串口"));
  EXPECT_TRUE(tab.right_button5->isEnabled());
  EXPECT_TRUE(tab.right_button6->isEnabled());
  EXPECT_TRUE(tab.right_button2->isEnabled());
  EXPECT_FALSE(tab.left_plotwin->xFixed());
  EXPECT_TRUE(messages_.texts().isEmpty()) << messages_.texts().join(",").toStdString();
  // The lists stay for the cursor, the measurement and the export.
  EXPECT_EQ(tab.data_sum_1["drawdata0"].size(), frames);
}

TEST_F(TabTest, ReceivedFramesCapsAndDataView) {
  UARTPrint tab;
  // The 200001st value cuts the lists to their newest 50000.
  QVector<Frame> batch;
  for (int i = 0; i < 200001; ++i) batch.append(frame({i}, {i * 0.001}));
  tab.Deal_data(batch);
  ASSERT_EQ(tab.data_sum_1["drawdata0"].size(), 50000);
  EXPECT_EQ(tab.data_sum_1["drawdata0"].first(), 150001);
  EXPECT_EQ(tab.time_sum["timedata0"].size(), 50000);
  EXPECT_TRUE(tab.data_sum_1["drawdata1"].isEmpty());

  // In the data view a full view is cleared before the next line.
  tab.right_comboBox6->setCurrentIndex(1);
  QVector<Frame> lines;
  for (int i = 0; i < 1429; ++i) lines.append(frame({1}, {0}));  // 7 characters a line: 10003 characters
  tab.Deal_data(lines);
  EXPECT_GT(tab.left_textBrowser->toPlainText().size(), 10000);
  tab.Deal_data({frame({1}, {0})});
  EXPECT_EQ(tab.left_textBrowser->toPlainText(), "10 20 \n");
}

TEST_F(TabTest, RedrawCutsSamplesFromBeforeAClear) {
  UARTPrint tab;
  tab.isfirstdraw = 1;
  tab.is_clear = true;
  // Queued frames from before a clear (stamps near 5 s) followed by new ones.
  tab.Deal_data({frame({1}, {5.0}), frame({2}, {5.1}), frame({3}, {0.01}), frame({4}, {0.02})});
  tab.on_time_draw_timeout();
  EXPECT_EQ(tab.data_sum_1["drawdata0"], (QVector<double>{3, 4}));
  ASSERT_EQ(tab.left_plotwin->drawnWindows().value(0).y, (QVector<double>{3, 4}));
  // Only the first backward step is looked for, and only once.
  tab.Deal_data({frame({5}, {0.0})});
  tab.on_time_draw_timeout();
  EXPECT_EQ(tab.data_sum_1["drawdata0"].size(), 3);

  // The time window of the display duration.
  tab.right_comboBox8->setCurrentIndex(0);  // 5 s
  EXPECT_EQ(tab.MaxDrawCount, 5);
  tab.Clear();
  tab.Deal_data({frame({1}, {1.0}), frame({2}, {6.0}), frame({3}, {7.0})});
  tab.on_time_draw_timeout();
  EXPECT_EQ(tab.left_plotwin->drawnWindows().value(0).x, (QVector<double>{6.0, 7.0}));
}

TEST_F(TabTest, TypeChangeAndClear) {
  UARTPrint tab;
  tab.Deal_data({frame({1, 2}, {0.1, 0.1})});
  // Before the first opening a type change leaves the lists alone.
  tab.right_comboBox9->setCurrentText("Int32");
  EXPECT_EQ(tab.data_sum_1["drawdata1"].size(), 1);

  tab.left_plotwin->MeasureValue();
  tab.Clear();
  EXPECT_TRUE(tab.data_sum_1["drawdata0"].isEmpty());
  EXPECT_TRUE(tab.left_plotwin->labelText().isEmpty());
  EXPECT_EQ(tab.left_plotwin->clickPhase(), 0);
  EXPECT_TRUE(tab.is_clear);
}

TEST_F(TabTest, TypeChangeAfterAnOpeningEmptiesTheLists) {
  Pty pty;
  tarnvel::common::settings::setValue("Serial/extra_ports", pty.path);
  UARTPrint tab;
  tab.get_port();
  tab.right_comboBox1->setCurrentIndex(extraPortIndex(tab, pty.path));
  tab.OpenSer();
  ASSERT_TRUE(tab.thread);
  tab.OpenSer();
  tab.Deal_data({frame({1, 2}, {0.1, 0.1})});
  tab.isfirstdraw = 1;
  tab.right_comboBox9->setCurrentText("Uint8");
  EXPECT_TRUE(tab.data_sum_1["drawdata0"].isEmpty());
  EXPECT_EQ(tab.thread->dataType(), "Uint8");
  EXPECT_EQ(tab.isfirstdraw, 0);
}

TEST_F(TabTest, Exports) {
  UARTPrint tab;
  QStringList dialogs;
  QString answer;
  tab.setSaveDialog([&](const QString& title, const QString& start, const QString& filter) {
    dialogs << title + "|" + start + "|" + filter;
    return answer;
  });

  // Cancelled: nothing written, not even the setting.
  tab.right_comboBox6->setCurrentIndex(1);
  tab.SaveData();
  EXPECT_FALSE(tarnvel::common::settings::contains("Path/uart_save_data"));
  EXPECT_TRUE(tarnvel::common::settings::contains("Path/default_path"));
  const QString home = tarnvel::common::settings::value("Path/default_path").toString();
  EXPECT_EQ(dialogs.last(), u("保存数据|") + home + "|txt(*.txt)");

  // An empty data view saves an empty file.
  answer = dir_.filePath("view.txt");
  tab.SaveData();
  EXPECT_EQ(messages_.texts(), QStringList{u("保存成功!")});
  EXPECT_EQ(QFile(answer).size(), 0);
  EXPECT_EQ(tarnvel::common::settings::value("Path/uart_save_data").toString(), answer);
  tab.SaveData();
  EXPECT_TRUE(dialogs.last().contains("|" + answer + "|"));
  // A text export that cannot be written says why, and never "保存成功!".
  messages_.clear();
  answer = dir_.filePath("no-such-folder/view.txt");
  tab.SaveData();
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_EQ(messages_.shown()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(messages_.texts()[0].contains(answer)) << messages_.texts()[0].toStdString();

  // Workbook of the selected channels 0 and 3.
  tab.right_comboBox6->setCurrentIndex(0);
  selectChannels(tab, {0, 3});
  QVector<Frame> batch;
  for (int i = 0; i < 5; ++i) batch.append(frame({i, 10 + i, 20 + i, 30 + i}, {0, 0, 0, 0}));
  tab.Deal_data(batch);
  messages_.clear();
  answer = dir_.filePath("book.xlsx");
  tab.SaveData();
  EXPECT_EQ(messages_.texts(), QStringList{u("保存成功!")});
  EXPECT_EQ(dialogs.last().section('|', 2), "*.xls;;*.xlsx");
  EXPECT_EQ(tarnvel::common::settings::value("Path/uart_save_excel").toString(), answer);
  const auto dump = tarnvel::xls::test::readBack(answer);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  ASSERT_EQ(dump.sheets.size(), 1);
  EXPECT_EQ(dump.sheets[0].cells.value({0, 0}), QVariant(u("通道")));
  EXPECT_EQ(dump.sheets[0].cells.value({0, 2}), QVariant(4.0));
  EXPECT_EQ(dump.sheets[0].cells.value({5, 1}), QVariant(4.0));
  EXPECT_EQ(dump.sheets[0].cells.value({5, 2}), QVariant(34.0));

  // A failed write shows the writer's own reason; the path is stored first.
  messages_.clear();
  answer = dir_.filePath("missing/book.xls");
  tab.SaveData();
  ASSERT_EQ(messages_.shown().size(), 1u);
  EXPECT_EQ(messages_.shown()[0].icon, QMessageBox::Warning);
  EXPECT_FALSE(messages_.texts()[0].isEmpty());
  EXPECT_EQ(tarnvel::common::settings::value("Path/uart_save_excel").toString(), answer);
}

// Every failed export says that saving failed, names the file once and gives
// the reason, in both display modes.
TEST_F(TabTest, SaveFailuresNameThePathOnce) {
  UARTPrint tab;
  QString answer;
  tab.setSaveDialog([&](const QString&, const QString&, const QString&) { return answer; });
  tab.right_comboBox6->setCurrentIndex(1);
  tab.Deal_data({frame({1, 2}, {0.1, 0.1})});  // something to write: an empty file fits even a full device
  ASSERT_FALSE(tab.left_textBrowser->toPlainText().isEmpty());
  for (int mode : {1, 0}) {  // text, workbook
    tab.right_comboBox6->setCurrentIndex(mode);
    for (const auto& target : tarnvel::test::failingTargets(dir_, mode ? "view.txt" : "book.xls")) {
      messages_.clear();
      answer = target.path;
      tab.SaveData();
      ASSERT_EQ(messages_.shown().size(), 1u) << target.what;
      EXPECT_EQ(messages_.shown()[0].icon, QMessageBox::Warning) << target.what;
      EXPECT_TRUE(tarnvel::test::isSaveFailure(messages_.texts()[0], target.path)) << target.what;
    }
  }
  tarnvel::test::restoreFailingTargets(dir_);
}

TEST_F(TabTest, ClosingAfterTheDeviceWentAway) {
  auto pty = std::make_unique<Pty>();
  tarnvel::common::settings::setValue("Serial/extra_ports", pty->path);
  UARTPrint tab;
  tab.get_port();
  tab.right_comboBox1->setCurrentIndex(extraPortIndex(tab, pty->path));
  tab.OpenSer();
  ASSERT_TRUE(tab.connectionOpen());
  const int idle = wakeUpsWithin(500);
  close(pty->master);  // the device goes away: the receive thread ends by itself
  pty->master = -1;
  ASSERT_TRUE(tab.thread->wait(3000));
  EXPECT_TRUE(tab.connectionOpen());  // the tab is not told
  // Nothing spins on the GUI thread while the dead port stays open.
  EXPECT_LE(wakeUpsWithin(500), 2 * idle + 10) << "idle: " << idle;
  tab.OpenSer();
  EXPECT_EQ(messages_.texts(), QStringList{u("串口操作失败,请检查串口是否存在！")});
  EXPECT_FALSE(tab.connectionOpen());
  EXPECT_TRUE(tab.right_button2->isEnabled());
}

TEST_F(TabTest, DisplayModeControls) {
  Pty pty;
  UARTPrint tab;
  // A left-button press on the port list refreshes it before it opens.
  tarnvel::common::settings::setValue("Serial/extra_ports", pty.path);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tab.right_comboBox1, &press);
  ASSERT_GE(extraPortIndex(tab, pty.path), 0);
  tab.right_comboBox1->setCurrentIndex(extraPortIndex(tab, pty.path));

  const QList<QWidget*> waveOnly{tab.right_comboBox8, tab.right_button3, tab.right_comboBox7,
                                 tab.right_comboBox9, tab.right_button5, tab.right_button6};
  tab.right_comboBox6->setCurrentIndex(1);  // data display, closed
  EXPECT_TRUE(tab.left_plotwin->isHidden());
  EXPECT_FALSE(tab.left_textBrowser->isHidden());
  for (QWidget* w : waveOnly) EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  tab.right_comboBox6->setCurrentIndex(0);
  for (QWidget* w : waveOnly) EXPECT_TRUE(w->isEnabled());

  // Open in waveform display, switch to data display, close there: the cursor
  // and measurement buttons stay off and the axes as they were.
  tab.OpenSer();
  ASSERT_TRUE(tab.connectionOpen());
  tab.right_comboBox6->setCurrentIndex(1);
  tab.right_comboBox6->setCurrentIndex(0);
  EXPECT_FALSE(tab.right_button5->isEnabled());  // still open
  EXPECT_TRUE(tab.right_comboBox9->isEnabled());
  tab.right_comboBox6->setCurrentIndex(1);
  tab.OpenSer();
  EXPECT_FALSE(tab.connectionOpen());
  EXPECT_FALSE(tab.right_button5->isEnabled());
  EXPECT_FALSE(tab.right_button6->isEnabled());
  EXPECT_TRUE(tab.right_button2->isEnabled());
  EXPECT_TRUE(tab.left_plotwin->xFixed());
  EXPECT_TRUE(messages_.texts().isEmpty());
}
