// The SWD print tab against the simulated probe (in process) with the print
// firmware beside the target: connection, search, deliveries, redraws, log,
// closing and the failure messages. Message boxes go to a recorder.
#include <gtest/gtest.h>

#include "testsupport/SaveFailures.h"
#include "testsupport/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <thread>

#include "PrintFirmware.h"
#include "SimRig.h"
#include "XlsReadBack.h"
#include "dap/Probe.h"
#include "dapsim/Server.h"
#include "common/Settings.h"
#include "dapsim/UsbProbe.h"
#include "plot/WaveformView.h"
#include "probe/ProbeBox.h"
#include "swd/KeptData.h"
#include "swd/RevData.h"
#include "swd/SWDPrint.h"
#include "widgets/MessageBox.h"
#include "widgets/universal_module.h"

namespace tarnvel::swd {
namespace {

using tarnvel::dapsim::PrintFirmware;

QString u(const char* s) {
  return QString::fromUtf8(s);
}

using tarnvel::test::waitFor;

class SwdTab : public ::testing::Test {
 protected:
  explicit SwdTab(std::vector<dapsim::MemoryRegion> regions = dapsim::Target::defaultRegions())
      : sim(dapsim::ProbeModel::highSpeedBulk(), regions) {
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    QDir().mkpath("loginfo/SWD");
    daplink = std::make_shared<dap::Probe>("Tarnvel Simulated CMSIS-DAP", "sim",
                                           [this] { return std::make_unique<test::SimTransport>(sim); });
    tab = std::make_unique<SWDPrint>(nullptr, [this] { return dap::ProbeList{daplink}; });
    tab->daplinkBox->detect_daplink();
  }
  ~SwdTab() override {
    tab.reset();
    stop = true;
    if (firmwareThread.joinable()) firmwareThread.join();
    QDir::setCurrent(previous_);
  }

  void startFirmware(std::unique_ptr<dapsim::PrintSource> source, uint32_t periodMicros = 100) {
    PrintFirmware::Options options;
    options.periodMicros = periodMicros;
    firmware = std::make_unique<PrintFirmware>(std::move(source), options);
    firmware->install(sim.target());
    firmwareThread = std::thread([this] { firmware->run(sim.target(), stop); });
  }

  bool receiving() { return tab->thread && tab->thread->isRunning(); }
  QString summaryText() { return tab->left_textBrowserSum->toPlainText(); }

  QTemporaryDir dir_;
  QString previous_;
  dapsim::SimProbe sim;
  std::shared_ptr<dap::Probe> daplink;
  std::unique_ptr<SWDPrint> tab;
  std::unique_ptr<PrintFirmware> firmware;
  std::atomic<bool> stop{false};
  std::thread firmwareThread;
  tarnvel::widgets::MessageRecorder messages;
};

TEST_F(SwdTab, StartsWithTerminalZeroAndTheDefaultAddress) {
  EXPECT_EQ(tab->CheckTermianl, QVector<int>{0});
  ASSERT_EQ(tab->left_tabWidget->count(), 2);
  EXPECT_EQ(tab->left_tabWidget->tabText(0), "all Terminals");
  EXPECT_EQ(tab->left_tabWidget->tabText(1), "Terminal 0");
  EXPECT_EQ(tarnvel::common::settings::value("Address/default_address").toString(), "0x20000000");
  EXPECT_EQ(tab->right_comboBox1->count(), 1);

  tab->ChangeShowTerminals({"Terminal 1", "Terminal 3"});
  tab->left_tabWidget->setCurrentIndex(2);
  tab->ChangeShowTerminals({"Terminal 1", "Terminal 3", "Terminal 5"});
  EXPECT_EQ(tab->left_tabWidget->tabText(tab->left_tabWidget->currentIndex()), "Terminal 3");
  tab->ChangeShowTerminals({"Terminal 1"});
  EXPECT_EQ(tab->left_tabWidget->currentIndex(), 0) << "the current terminal was unticked";
  EXPECT_EQ(tab->CheckTermianl, QVector<int>{1});
}

TEST_F(SwdTab, ReceivesDrawsLogsAndCloses) {
  startFirmware(dapsim::numberSource(4, 3));
  tab->ChangeShowTerminals({"Terminal 0", "Terminal 2"});
  tab->right_check1->setChecked(true);
  tab->right_comboBox5->setCurrentText("50");
  tab->OpenDevice();
  EXPECT_EQ(tab->right_button1->text(), u("关闭连接"));
  ASSERT_TRUE(waitFor([&] { return receiving() && tab->kept.SignalDataListTerminals[0].size() > 100; }));
  EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join("|").toStdString();
  EXPECT_FALSE(tab->right_button4->isEnabled());
  EXPECT_FALSE(tab->right_comboBox3->isEnabled());
  EXPECT_EQ(tab->aUpAddr, 0x20000800u + 24);
  // All terminals are filed, ticked or not; reals stay reals.
  EXPECT_FALSE(tab->kept.SignalDataListTerminals[1].isEmpty());
  EXPECT_TRUE(tab->kept.realTerminals[1].contains(true));
  EXPECT_EQ(tab->kept.SaveDataLists[1].size(), tab->kept.SignalDataListTerminals[0].size());

  tab->on_time_draw_timeout();
  const auto& drawn = tab->left_plotwin->drawnWindows();
  EXPECT_EQ(drawn.keys(), (QList<int>{0, 2}));
  EXPECT_EQ(drawn[0].size(), 50);
  EXPECT_EQ(drawn[0].x.last(), tab->kept.SignalDataListTerminals[0].size() - 1);

  tab->OpenDevice();
  EXPECT_EQ(tab->right_button1->text(), u("打开连接"));
  EXPECT_TRUE(tab->right_button1->isEnabled()) << "a press waits for the thread to let go of the probe";
  ASSERT_TRUE(waitFor([&] { return !tab->thread->isRunning() && !daplink->isOpen(); }));
  ASSERT_TRUE(waitFor([&] { return tab->right_button1->isEnabled(); }));
  EXPECT_TRUE(tab->right_button4->isEnabled());

  QFile log(tab->savepath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
  ASSERT_GT(lines.size(), 10);
  EXPECT_EQ(lines[0], "");  // the line end written at the search
  EXPECT_TRUE(lines[1].startsWith(u("通道0:\t"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith(u("通道2:\t"))) << lines[2].toStdString();
}

TEST_F(SwdTab, DemoFirmwareGivesCurvesAndColouredText) {
  startFirmware(dapsim::demoSource(1), 250);
  tab->ChangeShowTerminals({"Terminal 0", "Terminal 1", "Terminal 2", "Terminal 3", "Terminal 4"});
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] {
    for (int t = 0; t < 4; ++t) {
      if (tab->kept.SignalDataListTerminals[t].size() < 300) return false;
    }
    return true;
  }));
  tab->right_comboBox2->setCurrentIndex(1);
  ASSERT_TRUE(waitFor([&] {
    return !tab->kept.SaveDataStrs[5].isEmpty() && !tab->kept.SaveDataStrs[6].isEmpty() &&
           !tab->kept.SaveDataStrs[7].isEmpty();
  }));
  EXPECT_TRUE(tab->kept.SaveDataStrs[5][0].contains("temperature")) << tab->kept.SaveDataStrs[5][0].toStdString();
  EXPECT_TRUE(tab->kept.SaveDataStrs[6][0].contains("state:")) << tab->kept.SaveDataStrs[6][0].toStdString();
  tab->on_time_draw_timeout();
  const QString html = tab->left_textBrowserSum->toHtml();
  EXPECT_TRUE(html.contains("color:#aaaa00")) << "terminal 4's colour";
  EXPECT_TRUE(summaryText().contains(u("[通道4]: ")));
}

TEST_F(SwdTab, DataDisplayRedrawAndModeChange) {
  startFirmware(dapsim::numberSource(2, 5));
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return receiving() && !tab->kept.SaveDataLists[1].isEmpty(); }));
  tab->right_comboBox2->setCurrentIndex(1);  // 数据显示
  EXPECT_TRUE(tab->kept.SaveDataLists[1].isEmpty()) << "cleared by the mode change";
  ASSERT_TRUE(waitFor([&] { return tab->kept.SaveDataStrs[1].size() > 20; }));
  // Deliveries decoded as numbers before the change were dropped, not filed.
  for (const auto& list : tab->kept.SaveDataLists) EXPECT_TRUE(list.isEmpty());

  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return !tab->thread->isRunning(); }));
  QCoreApplication::processEvents();
  tab->ClearData();
  QVariantList lists;
  for (int i = 0; i < kListCount; ++i) lists.append(QVariant(QVariantList{}));
  lists[0] = QVariantList{QString(":hello"), QString(" world")};
  lists[kUntagged] = QVariantList{QString("boot")};
  lists[7] = QVariantList{QString("unseen")};
  tab->Deal_data(lists);
  tab->on_time_draw_timeout();
  EXPECT_EQ(summaryText(), u("[未设置通道]: boot\n[通道0]: :hello world"));
  EXPECT_EQ(tab->kept.SaveDataStrs[8], QStringList{"unseen"});
  EXPECT_TRUE(tab->kept.SignalDataStrTerminals[7].isEmpty());
  tab->left_tabWidget->setCurrentIndex(1);
  EXPECT_EQ(tab->left_textBrowsers[0]->toPlainText(), ":hello world");

  // The text export of what was received.
  tab->setSaveDialog([&](const QString&, const QString&, const QString& filter) {
    EXPECT_EQ(filter, "txt(*.txt)");
    return dir_.filePath("out.txt");
  });
  tab->SaveData();
  EXPECT_EQ(messages.texts().last(), u("保存成功!"));
  EXPECT_EQ(tarnvel::common::settings::value("Path/swd_save_data").toString(), dir_.filePath("out.txt"));
  QFile out(dir_.filePath("out.txt"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLocal8Bit(out.readAll()), u("无通道:\r\nboot\r\n通道0:\r\n:hello world"));
}

TEST_F(SwdTab, TerminalTabShowsTheNewestKeptText) {
  tab->right_comboBox2->setCurrentIndex(1);
  QVariantList lists;
  for (int i = 0; i < kListCount; ++i) lists.append(QVariant(QVariantList{}));
  QString text;
  for (int k = 0; k < 25000; ++k) text += QChar('a' + k % 26);
  lists[0] = QVariantList{text};
  tab->Deal_data(lists);
  tab->on_time_draw_timeout();
  EXPECT_EQ(tab->kept.saveDataLists[0], text.right(20000));
  tab->left_tabWidget->setCurrentIndex(1);
  EXPECT_EQ(tab->left_textBrowsers[0]->toPlainText(), text.right(5000));
  // The summary view is cleared once it holds 10000 characters or more.
  tab->on_time_draw_timeout();
  EXPECT_EQ(summaryText(), u("[通道0]: "));
}

// Hours of printing in a few deliveries: each list keeps its newest values
// up to the cap, and the waveform's x stays the sample index since the clear.
TEST_F(SwdTab, KeptDataStaysBoundedAndKeepsTheNewest) {
  const int total = kKeptValues * 2 + 12345;
  int sent = 0;
  while (sent < total) {
    QVariantList lists;
    for (int i = 0; i < kListCount; ++i) lists.append(QVariant(QVariantList{}));
    QVariantList numbers;
    // The first value is beyond a double's precision: kept exactly until it is dropped.
    for (int k = 0; k < 100000 && sent < total; ++k, ++sent)
      numbers.append(sent == 0 ? qlonglong(9007199254740993) : qlonglong(sent));
    lists[0] = numbers;
    tab->Deal_data(lists);
  }
  EXPECT_LE(tab->kept.SaveDataLists[1].size(), kKeptValues + kKeptValues / 8);
  EXPECT_LE(tab->kept.SignalDataListTerminals[0].size(), kKeptValues + kKeptValues / 8);
  EXPECT_EQ(tab->kept.SaveDataLists[1].last(), total - 1);
  EXPECT_EQ(tab->kept.SaveDataLists[1].first(), total - tab->kept.SaveDataLists[1].size());
  EXPECT_TRUE(tab->kept.SaveDataExact[1].isEmpty()) << "gone with the dropped values";
  tab->on_time_draw_timeout();
  const auto& drawn = tab->left_plotwin->drawnWindows();
  ASSERT_TRUE(drawn.contains(0));
  EXPECT_EQ(drawn[0].x.last(), total - 1);
  EXPECT_EQ(drawn[0].y.last(), total - 1);
  // A wide integer after the drops is kept at its index in the kept list.
  QVariantList late;
  for (int i = 0; i < kListCount; ++i) late.append(QVariant(QVariantList{}));
  late[0] = QVariantList{qlonglong(-9007199254740993)};
  tab->Deal_data(late);
  ASSERT_EQ(tab->kept.SaveDataExact[1].size(), 1);
  EXPECT_EQ(tab->kept.SaveDataExact[1].firstKey() - tab->kept.saveDropped[1], tab->kept.SaveDataLists[1].size() - 1);
  EXPECT_EQ(tab->kept.SaveDataExact[1].first(), -9007199254740993);

  // Texts in the data display: bounded by count and by characters.
  tab->right_comboBox2->setCurrentIndex(1);
  for (int round = 0; round < 3; ++round) {
    QVariantList lists;
    for (int i = 0; i < kListCount; ++i) lists.append(QVariant(QVariantList{}));
    QVariantList texts;
    for (int k = 0; k < kKeptTexts / 2; ++k) texts.append(QString(60, QChar('a' + round)));
    lists[kUntagged] = texts;
    tab->Deal_data(lists);
  }
  const QStringList& kept = tab->kept.SaveDataStrs[0];
  qint64 chars = 0;
  for (const QString& t : kept) chars += t.size();
  EXPECT_LE(chars, kKeptTextChars + kKeptTextChars / 8);
  EXPECT_EQ(chars, tab->kept.saveTextChars[0]);
  EXPECT_EQ(kept.last(), QString(60, QChar('c')));
}

TEST_F(SwdTab, WorkbookExportAndCancel) {
  QVariantList lists;
  for (int i = 0; i < kListCount; ++i) lists.append(QVariant(QVariantList{}));
  lists[0] = QVariantList{qlonglong(3), 4.5, qlonglong(9007199254740993), qlonglong(1) << 62};
  lists[kUntagged] = QVariantList{qlonglong(-1)};
  tab->Deal_data(lists);
  tab->setSaveDialog([](const QString&, const QString&, const QString&) { return QString(); });
  tab->SaveData();
  EXPECT_FALSE(tarnvel::common::settings::contains("Path/swd_save_excel"));
  EXPECT_TRUE(messages.texts().isEmpty());

  const QString path = dir_.filePath("book.xlsx");
  tab->setSaveDialog([&](const QString& title, const QString&, const QString& filter) {
    EXPECT_EQ(title, u("保存数据"));
    EXPECT_EQ(filter, "*.xls;;*.xlsx");
    return path;
  });
  tab->SaveData();
  EXPECT_EQ(messages.texts(), QStringList{u("保存成功!")});
  auto dump = tarnvel::xls::test::readBack(path);
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  ASSERT_EQ(dump.sheets.size(), 1);
  EXPECT_EQ(dump.sheets[0].cells.value({0, 1}).toString(), u("通道0"));
  EXPECT_EQ(dump.sheets[0].cells.value({1, 0}).toDouble(), -1);
  EXPECT_EQ(dump.sheets[0].cells.value({2, 1}).toDouble(), 4.5);
  // Integers keep every digit: text beyond a double's precision, numbers where it is exact.
  EXPECT_EQ(dump.sheets[0].cells.value({3, 1}), QVariant(QString("9007199254740993")));
  EXPECT_EQ(dump.sheets[0].cells.value({4, 1}), QVariant(4611686018427387904.0));
}

// The probe in the same process, or plugged in on USB (v2 bulk through
// libusb, v1 HID through hidapi) and found by the tab's own refresh.
enum class Path { InProcess, UsbBulk, UsbHid };
class SwdTabOver : public SwdTab, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    if (GetParam() == Path::InProcess) return;
    ASSERT_TRUE(dapsim::UsbTestbed::preloaded()) << "run under umockdev-wrapper";
    if (GetParam() == Path::UsbHid) sim.setModel(dapsim::ProbeModel::fullSpeedHid());
    dapsim::UsbProbeOptions options;
    options.kind = GetParam() == Path::UsbHid ? dapsim::UsbKind::HidV1 : dapsim::UsbKind::BulkV2;
    options.product = "Tarnvel Simulated CMSIS-DAP";
    testbed = std::make_unique<dapsim::UsbTestbed>();
    usb = &testbed->plug(sim, options);
    const dap::ProbeList found = dap::enumerateUsbProbes();
    ASSERT_EQ(found.size(), 1u);
    daplink = found.front();
    tab->right_comboBox1->clear();  // the count changes: the refresh takes the USB probe
    tab->daplinkBox->detect_daplink();
    ASSERT_EQ(tab->daplinkBox->daplinks.find("Tarnvel Simulated CMSIS-DAP"), daplink);
  }
  // The tab and the probe let go of the device before the testbed goes.
  void TearDown() override {
    tab.reset();
    daplink->close();
  }
  void unplug() {
    if (usb) {
      testbed->unplug(*usb);
    } else {
      sim.dropConnection();
    }
  }
  std::unique_ptr<dapsim::UsbTestbed> testbed;
  dapsim::UsbProbe* usb = nullptr;
};
std::string pathName(const ::testing::TestParamInfo<Path>& info) {
  static const char* const names[] = {"InProcess", "UsbBulk", "UsbHid"};
  return names[int(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Transports, SwdTabOver, ::testing::Values(Path::InProcess, Path::UsbBulk, Path::UsbHid),
                         pathName);

TEST_P(SwdTabOver, ProbeGoneWhileReceiving) {
  startFirmware(dapsim::numberSource(2, 5));
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return receiving(); }));
  unplug();
  ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
  EXPECT_EQ(messages.texts(), QStringList{u("设备已断开连接")});
  EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Information);
  EXPECT_EQ(tab->right_button1->text(), u("打开连接"));
  EXPECT_FALSE(daplink->isOpen());
}

TEST_F(SwdTab, EmptyDeviceAndUnreadableSearch) {
  tab->right_comboBox1->clear();
  tab->OpenDevice();
  EXPECT_EQ(messages.texts(), QStringList{u("当前设备为空！")});
  messages.clear();

  // No firmware: the search runs past the end of the 128 KiB of RAM.
  tab->daplinkBox->detect_daplink();
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
  EXPECT_TRUE(messages.texts()[0].startsWith("Memory transfer fault @")) << messages.texts()[0].toStdString();
  EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(tab->right_button1->text(), u("打开连接"));
  EXPECT_TRUE(tab->right_label7->text().isEmpty());
  EXPECT_FALSE(daplink->isOpen());
  EXPECT_FALSE(tab->thread);
}

class SwdTabBigRam : public SwdTab {
 protected:
  SwdTabBigRam() : SwdTab({{0x20000000, 0x48000, true, "ram"}}) {}
};

TEST_F(SwdTabBigRam, NotFoundAndClosingWhileSearching) {
  tab->OpenDevice();
  EXPECT_EQ(tab->right_label7->text(), u("提示:正在查找指定信息..."));
  ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
  EXPECT_EQ(messages.texts(), QStringList{"Can not find OMBRIX"});
  EXPECT_FALSE(daplink->isOpen());
  messages.clear();

  // Closed while the search runs: the search stops within the packets in
  // flight, its result is dropped and the probe closed once it has ended.
  sim.setResponseDelay(0.001);
  tab->OpenDevice();
  const uint64_t requestsAtOpen = sim.counters().requests;
  ASSERT_TRUE(waitFor([&] { return sim.counters().requests > requestsAtOpen + 5; }));  // searching
  tab->OpenDevice();
  EXPECT_EQ(tab->right_button1->text(), u("打开连接"));
  EXPECT_TRUE(daplink->isOpen());
  const uint64_t requestsAtClose = sim.counters().requests;
  // "打开连接" pressed before the search has ended says so, and opens then.
  EXPECT_TRUE(tab->right_button1->isEnabled());
  tab->OpenDevice();
  EXPECT_EQ(tab->right_label7->text(), u(kOpenPendingText));
  ASSERT_TRUE(waitFor([&] { return tab->right_button1->text() == u("关闭连接"); }, 30000));
  EXPECT_TRUE(messages.texts().isEmpty());
  EXPECT_FALSE(tab->thread);
  EXPECT_LT(sim.counters().requests, requestsAtClose + 40) << "the stopped search went on";
  ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }, 60000));
  EXPECT_EQ(messages.texts(), QStringList{"Can not find OMBRIX"});
  EXPECT_FALSE(daplink->isOpen());
}

// "打开连接", "关闭连接", "打开连接" in quick succession: the first search is
// stopped (often before its first packet, so the new connection opens at
// once), and its late result must leave the probe that the new connection
// opened alone.
TEST_F(SwdTabBigRam, ReopenedAtOnceKeepsItsProbe) {
  sim.setResponseDelay(0.001);
  tab->OpenDevice();
  tab->OpenDevice();
  tab->OpenDevice();  // opens at once, or once the first search has ended
  ASSERT_TRUE(waitFor([&] { return tab->right_button1->text() == u("关闭连接"); }, 30000));
  ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }, 60000));
  EXPECT_EQ(messages.texts(), QStringList{"Can not find OMBRIX"});
  EXPECT_FALSE(daplink->isOpen());
}

// Every failed export says that saving failed, names the file once and gives
// the reason, in both display modes.
TEST_F(SwdTab, SaveFailuresNameThePathOnce) {
  QString answer;
  tab->setSaveDialog([&](const QString&, const QString&, const QString&) { return answer; });
  for (const char* mode : {"数据显示", "波形显示"}) {
    tab->right_comboBox2->setCurrentText(u(mode));
    const bool text = tab->right_comboBox2->currentText() == u("数据显示");
    for (const auto& target : tarnvel::test::failingTargets(dir_, text ? "out.txt" : "book.xls")) {
      messages.clear();
      answer = target.path;
      tab->SaveData();
      ASSERT_EQ(messages.shown().size(), 1u) << target.what;
      EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Warning) << target.what;
      EXPECT_TRUE(tarnvel::test::isSaveFailure(messages.texts()[0], target.path)) << target.what;
    }
  }
  tarnvel::test::restoreFailingTargets(dir_);
}

// A core beside the simulated target that runs nothing but can lock up.
struct StuckCore : dapsim::CoreHooks {
  bool systemRead(uint32_t, uint32_t*) override { return false; }
  bool systemWrite(uint32_t, uint32_t, uint32_t) override { return false; }
  void systemReset() override { locked = false; }
  void holdInReset(bool) override {}
  bool lockedUp() const override { return locked; }
  std::atomic<bool> locked{false};
};

// The core's state shows beside the connection while the tab receives, and
// goes with the connection.
TEST_F(SwdTab, ShowsTheCoreState) {
  StuckCore core;
  sim.target().attachCore(&core);
  struct Detach {
    dapsim::Target& target;
    ~Detach() { target.attachCore(nullptr); }  // under the target's lock: no read reaches `core` after
  } detach{sim.target()};
  startFirmware(dapsim::numberSource(4, 3));
  EXPECT_TRUE(tab->coreLabel->text().isEmpty());
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return receiving() && tab->coreLabel->text() == u("内核：运行"); }))
      << tab->coreLabel->text().toStdString();

  core.locked = true;
  ASSERT_TRUE(waitFor([&] { return tab->coreLabel->text() == u("内核：锁死"); }, 3000))
      << tab->coreLabel->text().toStdString();
  EXPECT_EQ(tab->coreLabel->styleSheet(), "color:red;");
  core.locked = false;  // reset and running again
  ASSERT_TRUE(waitFor([&] { return tab->coreLabel->text() == u("内核：运行"); }, 3000));

  tab->OpenDevice();  // closes
  EXPECT_TRUE(tab->coreLabel->text().isEmpty());
}

// The tab's probe on the network: the simulated probe behind its TCP server.
class SwdTabOverTcp : public SwdTab {
 protected:
  SwdTabOverTcp() {
    dapsim::ServerOptions options;
    options.port = 0;
    server = std::make_unique<dapsim::Server>(sim, options);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    daplink = dap::makeNetworkProbe("127.0.0.1:" + std::to_string(server->port()), "Tarnvel Simulated CMSIS-DAP");
    tab->right_comboBox1->clear();
    tab->daplinkBox->detect_daplink();
  }
  ~SwdTabOverTcp() override {
    sim.freeze(false);
    tab.reset();  // while the server still answers
  }
  std::unique_ptr<dapsim::Server> server;
};

// "关闭连接" while the network probe is frozen (it stops answering, its
// connection stays open): the receive thread's wait for a response ends at
// once, the closing notice follows and the probe is closed, all well within
// 100 ms rather than after the transport's 3 s time-out; and the close is
// not taken for a gone probe.
TEST_F(SwdTabOverTcp, ClosingWhileTheProbeIsFrozenIsPrompt) {
  startFirmware(dapsim::numberSource(2, 5));
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return receiving() && tab->kept.SignalDataListTerminals[0].size() > 10; }));
  sim.freeze(true);
  ASSERT_TRUE(waitFor([&] { return server->holdingRequest(); }));
  QThread::msleep(20);  // well inside the thread's wait

  QElapsedTimer closing;
  closing.start();
  tab->OpenDevice();
  ASSERT_TRUE(waitFor([&] { return !tab->thread->isRunning() && !daplink->isOpen(); }, 5000));
  ASSERT_TRUE(waitFor([&] { return tab->right_button1->isEnabled(); }, 5000));
  EXPECT_LT(closing.elapsed(), 100);
  EXPECT_EQ(tab->right_button1->text(), u("打开连接"));
  EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join("|").toStdString();
}

}  // namespace
}  // namespace tarnvel::swd
