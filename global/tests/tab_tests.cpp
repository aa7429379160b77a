// The global monitor tab headless: its table, its checks and messages, and
// end to end through the real probe library over TCP against the simulated
// probe, with the variables of an image built by the project.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <cstring>
#include <mutex>
#include <thread>

#include "XlsReadBack.h"
#include "common/Platform.h"
#include "common/Settings.h"
#include "dap/Probe.h"
#include "dapsim/EmulatedCore.h"
#include "dapsim/Scenario.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "dapsim/UsbProbe.h"
#include "global/GlobalShow.h"
#include "global/ImageChooser.h"
#include "global/RevData.h"
#include "plot/WaveformView.h"
#include "probe/ProbeBox.h"
#include "testsupport/SaveFailures.h"
#include "testsupport/WaitFor.h"
#include "widgets/MessageBox.h"
#include "widgets/universal_module.h"

namespace tarnvel::global {
namespace {

using tarnvel::test::waitFor;

// A probe on loopback whose RAM covers the image's data.
struct ProbeOnTcp {
  ProbeOnTcp()
      : sim(dapsim::ProbeModel::highSpeedBulk(),
            {{0x08000000, 512 * 1024, false, "flash"}, {0x20000000, 512 * 1024, true, "ram"}}) {
    dapsim::ServerOptions options;
    options.port = 0;
    server = std::make_unique<dapsim::Server>(sim, options);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
  }
  probe::Enumerator enumerator() {
    if (testbed) return [] { return dap::enumerateUsbProbes(); };
    const std::string hostPort = "127.0.0.1:" + std::to_string(server->port());
    return [hostPort] { return dap::ProbeList{dap::makeNetworkProbe(hostPort, "Simulated CMSIS-DAP")}; };
  }
  // The same probe plugged in on USB instead (v2 bulk, or v1 HID with the
  // HID model's packets): the tab finds it there.
  void plugUsb(dapsim::UsbKind kind) {
    ASSERT_TRUE(dapsim::UsbTestbed::preloaded()) << "run under umockdev-wrapper";
    if (kind == dapsim::UsbKind::HidV1) sim.setModel(dapsim::ProbeModel::fullSpeedHid());
    dapsim::UsbProbeOptions options;
    options.kind = kind;
    options.product = "Simulated CMSIS-DAP";
    testbed = std::make_unique<dapsim::UsbTestbed>();
    usb = &testbed->plug(sim, options);
  }
  void unplug() {
    if (testbed) {
      testbed->unplug(*usb);
    } else {
      sim.dropConnection();
    }
  }
  void put(uint32_t address, const QByteArray& bytes) {
    sim.target().load(address, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  QByteArray get(uint32_t address, int size) {
    const auto b = sim.target().dump(address, size_t(size));
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
  }
  dapsim::SimProbe sim;
  std::unique_ptr<dapsim::Server> server;
  std::unique_ptr<dapsim::UsbTestbed> testbed;
  dapsim::UsbProbe* usb = nullptr;
};

// Firmware that answers a write: g_u32 always holds twice g_int.
class Doubler : public dapsim::Firmware {
 public:
  Doubler(uint32_t from, uint32_t to) : from_(from), to_(to) {}
  void run(dapsim::Bus& bus, const std::atomic<bool>& stop) override {
    while (!stop) {
      {
        std::lock_guard<std::mutex> guard(bus.lock());
        int32_t v;
        bus.read(from_, reinterpret_cast<uint8_t*>(&v), 4);
        const uint32_t twice = uint32_t(v) * 2;
        bus.write(to_, reinterpret_cast<const uint8_t*>(&twice), 4);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  uint32_t from_, to_;
};

// Firmware that counts: the word at `at` goes up by one every few microseconds.
class Counter : public dapsim::Firmware {
 public:
  explicit Counter(uint32_t at) : at_(at) {}
  void run(dapsim::Bus& bus, const std::atomic<bool>& stop) override {
    for (uint32_t n = 0; !stop; ++n) {
      {
        std::lock_guard<std::mutex> guard(bus.lock());
        bus.write(at_, reinterpret_cast<const uint8_t*>(&n), 4);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

 private:
  uint32_t at_;
};

QByteArray le(uint64_t v, int size) {
  QByteArray b;
  for (int k = 0; k < size; ++k) b.append(char(v >> (8 * k)));
  return b;
}

QByteArray floatBytes(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return le(v, 4);
}

class Tab : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    QDir().mkpath("loginfo/Global");
    tab_ = std::make_unique<GlobalShow>(nullptr, probe_.enumerator());
    tab_->chooser->openFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return image_;
    };
  }
  void TearDown() override {
    tab_.reset();
    QDir::setCurrent(saved_);
  }

  // Chooses the fixture image and waits for the selection dialog.
  void chooseImage() {
    bool done = false;
    QObject::connect(tab_->chooser, &ImageChooser::finished, [&] { done = true; });
    tab_->chooser->ChooseAxf();
    ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    ASSERT_NE(tab_->chooser->dialog(), nullptr);
    tab_->chooser->dialog()->hide();
  }
  // The dialog's entry for a plain variable ("name [type]").
  SelectionEntry entry(const QString& name) {
    for (const SelectionEntry& e : tab_->chooser->dialog()->itemdic)
      if (e.value(1).toString().startsWith(name + " [")) return e;
    ADD_FAILURE() << "no entry " << name.toStdString();
    return {};
  }
  // Ticks the variables in the dialog and presses OK.
  void select(const QStringList& names) {
    Variable* dialog = tab_->chooser->dialog();
    for (const QString& n : names) Variable::itemOf(entry(n))->setCheckState(1, Qt::Checked);
    dialog->SelectOK();
  }
  QCheckBox* box(int row, int column) { return qobject_cast<QCheckBox*>(tab_->left_table->cellWidget(row, column)); }
  void tick(int row, int column) { box(row, column)->click(); }
  QString cell(int row, int column) {
    QTableWidgetItem* item = tab_->left_table->item(row, column);
    return item ? item->text() : QString();
  }
  uint32_t address(int row) { return tab_->Global_Variables_Checked_Init[row].addressValue(); }
  void open() {
    tab_->daplinkBox->detect_daplink();
    tab_->OpenDevice();
    ASSERT_TRUE(tab_->connectionOpen()) << boxes_.texts().join(";").toStdString();
  }
  bool sweeps(quint64 n) {
    const quint64 target = tab_->sweepsStored + n;
    return waitFor([&] { return tab_->sweepsStored >= target; }, 20000);
  }

  QTemporaryDir dir_;
  QString saved_;
  QString image_ = QStringLiteral(TARNVEL_FIXTURE_DWARF5);
  ProbeOnTcp probe_;
  widgets::MessageRecorder boxes_;
  std::unique_ptr<GlobalShow> tab_;
};

TEST_F(Tab, TableFromBothEntryShapes) {
  const QStringList headers = {"Paint", "Choose", "         Name        ", "     Address     ",
                               "     Color     ", "     Size     ", "       Type       ",
                               "        Value(Hex)        ", "          Value(Dec)          ",
                               "          Write(Dec)          "};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(tab_->left_table->horizontalHeaderItem(c)->text(), headers[c]);

  chooseImage();
  select({"g_int", "g_float"});
  ASSERT_EQ(tab_->left_table->rowCount(), 2);
  EXPECT_EQ(cell(0, 2), "g_int ");
  EXPECT_EQ(cell(0, 6), "int");
  EXPECT_EQ(cell(0, 5), "4");
  EXPECT_EQ(cell(1, 4), "#00FF00");
  EXPECT_EQ(tab_->left_table->item(1, 4)->foreground().color(), QColor("#00FF00"));
  EXPECT_EQ(box(1, 1)->objectName(), "1");
  EXPECT_NE(qobject_cast<widgets::universal_module::MyLineEdit*>(tab_->left_table->cellWidget(1, 9)), nullptr);

  // OK again without a change keeps the table and its ticks.
  tick(1, 1);
  tick(0, 0);
  tab_->chooser->dialog()->SelectOK();
  EXPECT_TRUE(box(1, 1)->isChecked());
  EXPECT_EQ(tab_->checked_vars, QList<bool>({false, true}));
  EXPECT_EQ(tab_->paint_vars, QList<bool>({true, false}));
  const QVariantList saved = common::settings::value("Variables/default_variables").toList();
  ASSERT_EQ(saved.size(), 2);
  EXPECT_EQ(saved[0].toList(), QVariantList({"g_int ", tab_->Global_Variables_Checked_Init[0].address, 4, "int"}));

  // The saved shape: rows used as they are; the ninth row takes the first colour again; ticks start off.
  QList<QVariantList> rows;
  for (int r = 0; r < 9; ++r) rows.append({QString("v%1").arg(r), QString::number(0x20000000 + 4 * r, 16), 4, "int"});
  tab_->widget_close(rows);
  ASSERT_EQ(tab_->left_table->rowCount(), 9);
  EXPECT_EQ(cell(8, 4), "#FFD700");
  EXPECT_EQ(cell(8, 3), "20000020");
  EXPECT_EQ(tab_->checked_vars, QVector<bool>(9, false).toList());
  EXPECT_EQ(common::settings::value("Variables/default_variables").toList().size(), 9);
}

TEST_F(Tab, OpenChecksInOrder) {
  auto lastBox = [&] { return boxes_.shown().back(); };
  tab_->OpenDevice();
  EXPECT_EQ(lastBox().text, "请先选择elf文件！");
  EXPECT_EQ(lastBox().icon, QMessageBox::Question);
  EXPECT_EQ(lastBox().title, "提示");

  tab_->right_lineEdit1->setText("image.elf");
  tab_->OpenDevice();
  EXPECT_EQ(lastBox().text, "未选择设备！");
  EXPECT_EQ(lastBox().icon, QMessageBox::Information);

  tab_->daplinkBox->detect_daplink();
  tab_->OpenDevice();
  EXPECT_EQ(lastBox().text, "全局变量获取有误！");
  EXPECT_EQ(lastBox().icon, QMessageBox::Warning);

  chooseImage();
  select({"g_int"});
  tick(0, 0);  // Paint alone is not enough
  tab_->OpenDevice();
  EXPECT_EQ(lastBox().text, "请至少选择一个全局变量！");
  EXPECT_EQ(lastBox().icon, QMessageBox::Information);

  tab_->StartDraw();
  EXPECT_EQ(lastBox().text, "设备未打开！");
  tab_->write_data({address(0), QByteArray("\x01\0\0\0", 4)});
  EXPECT_EQ(lastBox().text, "设备未打开！");

  // A connection that fails: the failure's text, still closed.
  tick(0, 1);
  probe_.sim.dropConnection();
  tab_->OpenDevice();
  EXPECT_EQ(lastBox().icon, QMessageBox::Warning);
  EXPECT_FALSE(lastBox().text.isEmpty());
  EXPECT_FALSE(tab_->connectionOpen());
  EXPECT_EQ(tab_->right_button5->text(), "打开连接");
  EXPECT_TRUE(tab_->right_comboBox1->isEnabled());
}

// The tab over each way a probe is reached: TCP, USB bulk (libusb), USB HID (hidapi).
enum class Path { Tcp, UsbBulk, UsbHid };
class TabOver : public Tab, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    if (GetParam() != Path::Tcp)
      probe_.plugUsb(GetParam() == Path::UsbHid ? dapsim::UsbKind::HidV1 : dapsim::UsbKind::BulkV2);
    Tab::SetUp();
  }
};
std::string pathName(const ::testing::TestParamInfo<Path>& info) {
  static const char* const names[] = {"Tcp", "UsbBulk", "UsbHid"};
  return names[int(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Transports, TabOver, ::testing::Values(Path::Tcp, Path::UsbBulk, Path::UsbHid),
                         pathName);

TEST_P(TabOver, SamplesDecodesLogsWritesAndSaves) {
  chooseImage();
  select({"g_int", "g_u32", "g_float", "g_double", "g_llong"});
  ASSERT_EQ(tab_->left_table->rowCount(), 5);
  for (int r = 0; r < 5; ++r) tick(r, 1);
  tick(2, 0);
  probe_.put(address(0), le(uint32_t(-5), 4));
  probe_.put(address(1), le(0xFFFFFFFFu, 4));
  probe_.put(address(2), floatBytes(1e-7f));
  probe_.put(address(3), le(0x3FF8000000000000ull, 8));  // 1.5
  probe_.put(address(4), le(0x8000000000000000ull, 8));
  tab_->right_check1->setChecked(true);
  open();
  EXPECT_FALSE(tab_->right_comboBox1->isEnabled());
  EXPECT_FALSE(tab_->right_button7->isEnabled());
  EXPECT_FALSE(box(0, 1)->isEnabled());
  EXPECT_TRUE(box(0, 0)->isEnabled());
  ASSERT_TRUE(sweeps(120));

  // Value cells, refreshed every 50th sweep.
  EXPECT_EQ(cell(0, 7), "FFFFFFFB");
  EXPECT_EQ(cell(0, 8), "-5");
  EXPECT_EQ(cell(1, 8), "4294967295");
  EXPECT_EQ(cell(2, 8), "1e-07");
  EXPECT_EQ(cell(3, 8), "1.5");
  EXPECT_EQ(cell(4, 8), "-9223372036854775808");
  EXPECT_EQ(tab_->data.channel(2).y.last(), 1e-07);

  // A write from the table reaches memory, and what the firmware makes of it is sampled next.
  dapsim::FirmwareRunner firmware;
  firmware.start(std::make_unique<Doubler>(address(0), address(1)), probe_.sim.target());
  auto* writeCell = qobject_cast<widgets::universal_module::MyLineEdit*>(tab_->left_table->cellWidget(0, 9));
  writeCell->setText("21");
  writeCell->send_data();
  EXPECT_EQ(probe_.get(address(0), 4), le(21, 4));
  ASSERT_TRUE(waitFor([&] { return tab_->data.channel(1).y.last() == 42; }));
  firmware.stop();
  auto* floatCell = qobject_cast<widgets::universal_module::MyLineEdit*>(tab_->left_table->cellWidget(2, 9));
  floatCell->setText("abc");
  floatCell->send_data();
  EXPECT_EQ(boxes_.texts().last(), "数据为空或数据格式不正确！");

  // Drawing: the first tick after a clear trims and draws nothing, then the painted variable is drawn.
  tab_->StartDraw();
  EXPECT_EQ(tab_->right_button8->text(), "暂停绘图");
  tab_->ClearData();
  EXPECT_EQ(tab_->data.channel(0).y.size(), 0);
  ASSERT_TRUE(sweeps(5));
  EXPECT_LT(tab_->data.channel(0).x.at(0), 1.0);  // time restarts near 0
  tab_->on_time_draw_timeout();
  EXPECT_EQ(tab_->left_plotwin->curveCount(), 0);
  ASSERT_TRUE(sweeps(5));
  tab_->on_time_draw_timeout();
  EXPECT_EQ(tab_->left_plotwin->curveCount(), 1);
  EXPECT_EQ(tab_->left_plotwin->drawnWindows().size(), 5);

  // Close: the lists stay for the export; the log holds the header and one line per stored sweep.
  tab_->OpenDevice();
  EXPECT_FALSE(tab_->connectionOpen());
  EXPECT_EQ(tab_->right_button8->text(), "开始绘图");
  EXPECT_TRUE(tab_->right_comboBox1->isEnabled());
  EXPECT_FALSE(tab_->thread->isRunning());
  const int kept = tab_->data.channel(0).y.size();
  EXPECT_GT(kept, 0);
  const QStringList logs = QDir("loginfo/Global").entryList({"*.txt"});
  ASSERT_EQ(logs.size(), 1);
  QFile f("loginfo/Global/" + logs[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  EXPECT_EQ(lines[0], "g_int \ttime(s)\tg_u32 \ttime(s)\tg_float \ttime(s)\tg_double \ttime(s)\tg_llong \ttime(s)\t");
  EXPECT_EQ(quint64(lines.size() - 2), tab_->sweepsStored);
  EXPECT_TRUE(lines[1].startsWith("-5\t")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains("\t4294967295\t")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains("\t0.000000\t")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains("\t1.5\t")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains("\t-9223372036854775808\t")) << lines[1].toStdString();

  // Export, under an .xlsx name.
  QString asked;
  tab_->setSaveDialog([&](const QString& title, const QString&, const QString& filter) {
    asked = title + "|" + filter;
    return dir_.filePath("out.xlsx");
  });
  tab_->SaveData();
  EXPECT_EQ(asked, "保存数据|*.xls;;*.xlsx");
  EXPECT_EQ(boxes_.texts().last(), "保存成功!");
  EXPECT_EQ(common::settings::value("Path/global_save").toString(), dir_.filePath("out.xlsx"));
  const xls::test::BookDump dump = xls::test::readBack(dir_.filePath("out.xlsx"));
  ASSERT_TRUE(dump.ok) << dump.error.toStdString();
  EXPECT_EQ(dump.sheets[0].cells.value({0, 1}).toString(), "g_int ");
  EXPECT_EQ(dump.sheets[0].cells.value({0, 10}).toString(), "time(s)");
  EXPECT_EQ(dump.sheets[0].cells.value({1, 5}).toDouble(), 1e-07);
  EXPECT_EQ(dump.sheets[0].rows, kept + 1);

  // Reopen: the lists of the sampled variables start empty and fill again.
  tab_->OpenDevice();
  ASSERT_TRUE(tab_->connectionOpen()) << boxes_.texts().join(";").toStdString();
  EXPECT_EQ(tab_->data.channel(0).y.size(), 0);
  ASSERT_TRUE(sweeps(3));
  EXPECT_GT(tab_->data.channel(0).y.size(), 0);
  tab_->OpenDevice();
}

TEST_P(TabOver, ProbeLostWhileSampling) {
  chooseImage();
  select({"g_int"});
  tick(0, 1);
  open();
  ASSERT_TRUE(sweeps(10));
  tab_->StartDraw();
  probe_.unplug();
  ASSERT_TRUE(waitFor([&] { return !tab_->connectionOpen(); }));
  ASSERT_FALSE(boxes_.shown().empty());
  EXPECT_EQ(boxes_.shown().back().text, "设备已断开连接!");
  EXPECT_EQ(boxes_.shown().back().icon, QMessageBox::Question);
  EXPECT_EQ(tab_->right_button5->text(), "打开连接");
  EXPECT_EQ(tab_->right_button8->text(), "开始绘图");
  EXPECT_TRUE(tab_->right_button7->isEnabled());
  EXPECT_FALSE(tab_->time_draw.isActive());
  // The GUI goes on: the kept samples still export.
  tab_->setSaveDialog([&](const QString&, const QString&, const QString&) { return dir_.filePath("lost.xls"); });
  tab_->SaveData();
  EXPECT_EQ(boxes_.texts().last(), "保存成功!");
}

// With the requests of several sweeps in flight at once (the bulk probe
// buffers four packets), the sweeps still arrive in the order they were read
// and each is stamped on its own arrival: a counting variable never goes
// back, and neither does the time, in the lists or in the log.
TEST_F(Tab, PipelinedSweepsKeepTheirOrderAndTime) {
  chooseImage();
  select({"g_u32"});
  tick(0, 1);
  tab_->right_check1->setChecked(true);
  dapsim::FirmwareRunner firmware;
  firmware.start(std::make_unique<Counter>(address(0)), probe_.sim.target());
  open();
  ASSERT_TRUE(sweeps(3000));
  tab_->OpenDevice();
  firmware.stop();
  const auto& channel = tab_->data.channel(0);
  ASSERT_GE(channel.y.size(), 3000);
  int rises = 0;
  for (int i = 1; i < channel.y.size(); ++i) {
    ASSERT_GE(channel.y.at(i), channel.y.at(i - 1)) << "sweep " << i;
    ASSERT_GE(channel.x.at(i), channel.x.at(i - 1)) << "sweep " << i;
    rises += channel.y.at(i) > channel.y.at(i - 1);
  }
  EXPECT_GT(rises, 10);  // the counter really moved while it was sampled
  const QStringList logs = QDir("loginfo/Global").entryList({"*.txt"});
  ASSERT_EQ(logs.size(), 1);
  QFile f("loginfo/Global/" + logs[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  double last = -1;
  for (int i = 1; i < lines.size() - 1; ++i) {
    const QList<QByteArray> fields = lines[i].split('\t');
    ASSERT_GE(fields.size(), 2) << lines[i].toStdString();
    const double t = fields[1].toDouble();
    ASSERT_GE(t, last) << "line " << i;
    last = t;
  }
  // Requests did share exchanges: they were in flight together.
  const dapsim::Counters counters = probe_.sim.counters();
  EXPECT_GT(counters.requests, 2 * counters.exchanges) << counters.requests << " requests, " << counters.exchanges;
}

TEST_F(Tab, ProbeFailuresWhileConnected) {
  chooseImage();
  select({"g_int"});
  tick(0, 1);
  probe_.put(address(0), le(7, 4));
  open();
  ASSERT_TRUE(sweeps(5));

  // A memory fault is ignored: sampling goes on once the target answers again.
  probe_.sim.target().addFaultRange(address(0), 4);
  QThread::msleep(20);
  const quint64 before = tab_->thread->sweepsEmitted;
  QThread::msleep(50);
  EXPECT_EQ(tab_->thread->sweepsEmitted, before);
  // A write the target refuses is reported with the failure's text.
  tab_->write_data({address(0), le(9, 4)});
  EXPECT_EQ(boxes_.shown().back().icon, QMessageBox::Warning);
  EXPECT_TRUE(boxes_.texts().last().contains("Memory transfer fault @")) << boxes_.texts().last().toStdString();
  probe_.sim.target().clearInjectedFaults();
  ASSERT_TRUE(sweeps(5));

  // A lost acknowledge: the thread reconnects and samples on.
  probe_.sim.target().setNoAck(true);
  QThread::msleep(50);
  probe_.sim.target().setNoAck(false);
  const quint64 emitted = tab_->thread->sweepsEmitted;
  ASSERT_TRUE(waitFor([&] { return tab_->thread->sweepsEmitted > emitted + 5; }));
  const size_t shown = boxes_.shown().size();
  tab_->write_data({address(0), le(11, 4)});
  EXPECT_EQ(boxes_.shown().size(), shown) << boxes_.texts().join(";").toStdString();
  EXPECT_EQ(probe_.get(address(0), 4), le(11, 4));
  ASSERT_TRUE(waitFor([&] { return tab_->data.channel(0).y.last() == 11; }));
  EXPECT_TRUE(tab_->connectionOpen());
  EXPECT_EQ(boxes_.texts().filter("设备已断开连接!").size(), 0);
  tab_->OpenDevice();
  EXPECT_FALSE(tab_->thread->isRunning());
}

// "关闭连接" while the network probe is frozen (it stops answering, its
// connection stays open): the sampling thread's wait for a response ends at
// once, so the close handler, which waits for the thread and closes the probe
// on the GUI thread, returns within 100 ms rather than after the transport's
// 3 s time-out, and says nothing.
TEST_F(Tab, ClosingWhileTheProbeIsFrozenIsPrompt) {
  chooseImage();
  select({"g_int"});
  tick(0, 1);
  open();
  ASSERT_TRUE(sweeps(5));
  probe_.sim.freeze(true);
  ASSERT_TRUE(waitFor([&] { return probe_.server->holdingRequest(); }));
  QThread::msleep(20);  // well inside the thread's wait

  QElapsedTimer closing;
  closing.start();
  tab_->OpenDevice();
  EXPECT_LT(closing.elapsed(), 100);
  EXPECT_FALSE(tab_->connectionOpen());
  EXPECT_FALSE(tab_->thread->isRunning());
  EXPECT_TRUE(boxes_.texts().isEmpty()) << boxes_.texts().join(";").toStdString();
  probe_.sim.freeze(false);
}

// The demo of `make run`: the demo image's globals are where the "counters" model keeps them.
TEST_F(Tab, DemoImageMatchesTheFirmwareModel) {
  image_ = QStringLiteral(TARNVEL_DEMO_COUNTERS);
  chooseImage();
  select({"tick", "sine", "level"});
  ASSERT_EQ(tab_->left_table->rowCount(), 3);
  EXPECT_EQ(cell(0, 3), "20000100");
  EXPECT_EQ(cell(2, 3), "2000010c");
  for (int r = 0; r < 3; ++r) tick(r, 1);
  auto model = dapsim::ScenarioRegistry::instance().create("counters:1");
  ASSERT_NE(model, nullptr);
  dapsim::FirmwareRunner firmware;
  firmware.start(std::move(model), probe_.sim.target());
  open();
  ASSERT_TRUE(waitFor([&] { return tab_->data.count() == 3 && tab_->data.channel(0).y.size() > 0 &&
                                   tab_->data.channel(0).y.last() > tab_->data.channel(0).y.at(0) + 5; }));
  const auto& sine = tab_->data.channel(1).y;
  const auto& level = tab_->data.channel(2).y;
  for (int i = 0; i < sine.size(); ++i) {
    ASSERT_LE(std::abs(sine.at(i)), 100.0);
    ASSERT_GE(level.at(i), -100);
    ASSERT_LT(level.at(i), 100);
  }
  tab_->OpenDevice();
  firmware.stop();
}

// A row of a two-dimensional array is sampled element by element; a variable that cannot be
// decoded (a 12-byte slice taken for a long int, as saved by an earlier version) is named once
// and skipped, and every other variable keeps its values.
TEST_F(Tab, ArrayRowElementsAndAnUndecodableVariable) {
  chooseImage();
  Variable* dialog = tab_->chooser->dialog();
  const auto found = dialog->tree->findItems("g_matrix [int [2][3] ]", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  QTreeWidgetItem* matrix = found.first();
  auto* index = qobject_cast<QLineEdit*>(dialog->tree->itemWidget(matrix, 1));
  ASSERT_NE(index, nullptr);
  index->setText("1");
  emit index->returnPressed();
  ASSERT_EQ(matrix->childCount(), 3);
  matrix->child(2)->setCheckState(1, Qt::Checked);
  Variable::itemOf(entry("g_int"))->setCheckState(1, Qt::Checked);
  dialog->SelectOK();
  ASSERT_EQ(tab_->left_table->rowCount(), 2);
  EXPECT_EQ(cell(1, 2), "g_matrix[1][2]");
  const uint32_t element = address(1);
  QList<QVariantList> rows = dialog->checkedsum;
  rows.append({"grid[1]", QString::number(element - 8, 16), 12, "long int"});
  tab_->widget_close(rows);
  ASSERT_EQ(tab_->left_table->rowCount(), 3);
  for (int r = 0; r < 3; ++r) tick(r, 1);
  probe_.put(address(0), le(7, 4));
  probe_.put(element, le(uint32_t(-3), 4));

  const QString notice = "以下变量无法按类型解码，已跳过：grid[1]";
  open();
  ASSERT_TRUE(sweeps(120));
  EXPECT_EQ(boxes_.texts().count(notice), 1);
  EXPECT_EQ(boxes_.shown().back().icon, QMessageBox::Warning);
  EXPECT_EQ(cell(0, 8), "7");
  EXPECT_EQ(cell(1, 8), "-3");
  EXPECT_EQ(cell(2, 8), "");
  EXPECT_EQ(cell(2, 7).size(), 24);
  EXPECT_EQ(tab_->data.channel(1).y.last(), -3);
  EXPECT_EQ(tab_->data.channel(2).y.size(), 0);
  tab_->OpenDevice();
  EXPECT_EQ(boxes_.texts().count(notice), 1);
}

// A failed export says that saving failed, names the file once and gives the reason.
TEST_F(Tab, SaveFailuresNameThePathOnce) {
  tab_->data.setSampled({{"v", "20000000", 4, "int"}});
  QString answer;
  tab_->setSaveDialog([&](const QString&, const QString&, const QString&) { return answer; });
  for (const auto& target : test::failingTargets(dir_, "book.xls")) {
    boxes_.clear();
    answer = target.path;
    tab_->SaveData();
    ASSERT_EQ(boxes_.shown().size(), 1u) << target.what;
    EXPECT_EQ(boxes_.shown()[0].icon, QMessageBox::Warning) << target.what;
    EXPECT_TRUE(test::isSaveFailure(boxes_.texts()[0], target.path)) << target.what;
  }
  test::restoreFailingTargets(dir_);
}

// A firmware that counts to 1000 and then faults, on the emulated core: the
// values stop changing, and the tab says why beside the connection.
TEST_F(Tab, ShowsALockedUpCore) {
  image_ = QStringLiteral(TARNVEL_FAULT_IMAGE);
  chooseImage();
  select({"g_count"});
  ASSERT_EQ(tab_->left_table->rowCount(), 1);
  tick(0, 1);
  std::string error;
  auto core = dapsim::EmulatedCore::create(probe_.sim.target(), TARNVEL_FAULT_IMAGE, {}, &error);
  ASSERT_TRUE(core) << error;
  EXPECT_TRUE(tab_->coreLabel->text().isEmpty());
  open();
  // Programmed but not started: the core has not locked up yet.
  ASSERT_TRUE(waitFor([&] { return tab_->coreLabel->text() == "内核：运行"; }, 5000))
      << tab_->coreLabel->text().toStdString();
  core->start();
  ASSERT_TRUE(waitFor([&] { return tab_->coreLabel->text() == "内核：锁死"; }, 5000))
      << tab_->coreLabel->text().toStdString();
  EXPECT_EQ(tab_->coreLabel->styleSheet(), "color:red;");
  EXPECT_FALSE(core->lockupReason().empty());
  ASSERT_TRUE(sweeps(5));
  EXPECT_EQ(tab_->data.channel(0).y.last(), 1000) << "the count the firmware reached before its fault";
  tab_->OpenDevice();  // closes
  EXPECT_FALSE(tab_->connectionOpen());
  EXPECT_TRUE(tab_->coreLabel->text().isEmpty());
}

TEST_F(Tab, SaveRefusals) {
  tab_->SaveData();
  EXPECT_EQ(boxes_.texts().last(), "待保存数据为空！");
  EXPECT_EQ(boxes_.shown().back().icon, QMessageBox::Question);
  QList<MonitorRow> rows;
  for (int v = 0; v < 128; ++v) rows.append({QString("v%1").arg(v), "20000000", 4, "int"});
  tab_->data.setSampled(rows);
  bool asked = false;
  tab_->setSaveDialog([&](const QString&, const QString&, const QString&) {
    asked = true;
    return dir_.filePath("never.xls");
  });
  tab_->SaveData();
  EXPECT_EQ(boxes_.texts().last(), "最多只能保存127个全局变量！");
  EXPECT_FALSE(asked);
  EXPECT_FALSE(QFile::exists(dir_.filePath("never.xls")));
}

}  // namespace
}  // namespace tarnvel::global
