/*
 * Builds the SWD print tab and drives one connection at a time. OpenDevice connects to the chosen
 * probe and starts a search thread, and a successful search starts a RevData receive thread. The
 * receive thread pushes its passes into a bounded hand-over, and they are taken on the GUI thread
 * when the lifecycle emits deliver. Each delivery is filed into the kept data and, when auto-save
 * is on, appended to a log file. The redraw draws either waveform curves or the per-terminal
 * texts. Closing goes through the lifecycle, which stops the threads; release then closes the
 * probes once they have ended.
 */
#include "swd/SWDPrint.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "common/Platform.h"
#include "common/RememberedFolder.h"
#include "common/Settings.h"
#include "common/TextFile.h"
#include "plot/WaveformView.h"
#include "probe/ProbeBox.h"
#include "swd/RevData.h"
#include "swd/SearchThread.h"
#include "swd/SwdExport.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/SaveDialog.h"
#include "widgets/TabLayout.h"
#include "widgets/universal_module.h"
#include "xls/Workbook.h"

using namespace tarnvel::widgets;
using namespace tarnvel::widgets::universal_module;

namespace tarnvel::swd {

namespace {

const char* const kOpen = "打开连接";
const char* const kClose = "关闭连接";
const char* const kSummaryTab = "all Terminals";
// The untagged text inserted in one redraw is cut to its newest kKeptChars characters.
constexpr int kKeptChars = kShownTextChars;  // untagged text at most inserted at once
// A text view holding this many characters is emptied before more text goes in.
constexpr int kViewClearChars = 10000;
constexpr int kTabChars = 5000;  // shown when a terminal's tab is opened

QString u(const char* s) {
  return QString::fromUtf8(s);
}

// characterCount includes the document's closing paragraph separator, hence the minus one: an
// empty view gives 0.
int characters(const QTextBrowser* view) {
  return view->document()->characterCount() - 1;
}

// Inserts plain text at the end whatever the user's cursor or selection, then leaves the cursor
// there.
void insertAtEnd(QTextBrowser* view, const QString& text) {
  QTextCursor cursor = view->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  view->setTextCursor(cursor);
}

void moveToEnd(QTextBrowser* view) {
  QTextCursor cursor = view->textCursor();
  cursor.movePosition(QTextCursor::End);
  view->setTextCursor(cursor);
}

}  // namespace

// A close never waits for the search and receive threads: they end between
// probe packets, and the probe is closed then.
SWDPrint::SWDPrint(QWidget* parent, probe::Enumerator enumerate)
    : QWidget(parent), LifecycleTab(0), enumerate_(enumerate) {
  // 17 colours: index t for terminal t and index kUntagged (16) for the untagged list.
  colorList = {{170, 0, 0},   {0, 85, 0},    {170, 85, 0},    {0, 170, 0},   {170, 170, 0}, {0, 255, 0},
               {0, 0, 127},   {170, 0, 127}, {170, 170, 127}, {255, 255, 0}, {255, 0, 0},   {255, 0, 127},
               {85, 85, 127}, {85, 255, 0},  {85, 85, 255},   {255, 85, 0},  {0, 85, 127}};
  // Reads the search start address before any connection can be opened.
  initSetting();

  right_label6 = new MyLabel1(u("设备操作"));
  right_label6->setAlignment(Qt::AlignCenter);
  auto* right_label2 = new MyLabel(u("CMSIS-DAP接口:"));
  right_comboBox1 = new MyComboBox({});
  daplinkBox = new probe::ProbeBox(right_comboBox1, enumerate_, this);
  auto* right_label4 = new MyLabel(u("通道选择:"));
  QStringList rows;
  for (int t = 0; t < kTerminalCount; ++t) rows << QStringLiteral("Terminal %1").arg(t);
  // Rows read "Terminal 0" to "Terminal 15"; ChangeShowTerminals parses the number back out of
  // these texts.
  right_comboBox4 = new widgets::mycombobox::ComboCheckBox(rows);

  right_comboBox2 = new MyComboBox1({u(kWaveformDisplay), u(kDataDisplay)});
  right_comboBox3 = probe::makeClockBox();
  right_comboBox5 =
      new MyComboBox1({"50", "100", "200", "500", "1000", "2000", "5000", "10000", "20000", "50000"});
  right_comboBox5->setCurrentText("1000");
  right_button2 = new MyButton(u("显示光标"));
  right_button6 = new MyButton(u("测量相对值"));
  right_button5 = new MyButton(u("背景颜色"));
  right_button4 = new MyButton(u("保存"));
  right_button1 = new MyButton(u(kOpen));
  right_button3 = new MyButton(u("清除缓存"));
  right_check1 = new MyCheckBox(u("自动保存"));
  right_check1->setToolTip(u("自动保存数据为txt文件"));
  right_label7 = new QLabel;
  right_label7->setStyleSheet("color: red");

  auto* grid = new QGridLayout;
  grid->addWidget(new MyLabel(u("显示方式:")), 0, 0);
  grid->addWidget(right_comboBox2, 0, 1);
  grid->addWidget(new MyLabel(u("SWD Clock:")), 1, 0);
  grid->addWidget(right_comboBox3, 1, 1);
  grid->addWidget(new MyLabel(u("显示个数:")), 2, 0);
  grid->addWidget(right_comboBox5, 2, 1);
  grid->addWidget(right_button2, 3, 0);
  grid->addWidget(right_button6, 3, 1);
  grid->addWidget(right_button5, 4, 0);
  grid->addWidget(right_button4, 4, 1);
  grid->addWidget(right_button1, 5, 0);
  grid->addWidget(right_button3, 5, 1);
  grid->addWidget(right_check1, 6, 0);
  grid->addWidget(right_label7, 7, 0, 1, 2);

  auto* column = new QVBoxLayout;
  column->addWidget(right_label6);
  column->addSpacing(10);
  column->addWidget(right_label2);
  column->addWidget(right_comboBox1);
  coreLabel = new probe::CoreStateLabel;
  column->addWidget(coreLabel);
  column->addWidget(right_label4);
  column->addWidget(right_comboBox4);
  column->addLayout(grid);
  column->addStretch();

  left_plotwin = new tarnvel::plot::WaveformView(tarnvel::plot::ViewConfig::swdPrint());
  left_plotwin->setButtons(right_button2, right_button6);
  // The measurement tools are offered only the selected terminals that have plotted values, plus
  // the untagged list when it has any.
  left_plotwin->setCandidateSource([this] {
    tarnvel::plot::Candidates c;
    for (int t : CheckTermianl) {
      if (!kept.SignalDataListTerminals[t].isEmpty()) c.channels.append(t);
    }
    if (!kept.saveDataUnTerminal1.isEmpty()) c.extra = kUntagged;
    return c;
  });
  left_tabWidget = new QTabWidget;
  left_textBrowserSum = new QTextBrowser;
  left_textBrowserSum->setReadOnly(true);
  // All 16 views are made up front, parented to the tab. Only the selected terminals' views are
  // put into tabs; the rest stay hidden.
  for (int t = 0; t < kTerminalCount; ++t) {
    auto* view = new QTextBrowser(this);
    view->setReadOnly(true);
    view->hide();
    left_textBrowsers.append(view);
  }
  left_tabWidget->hide();

  auto* left = new QVBoxLayout;
  left->addWidget(left_plotwin);
  left->addWidget(left_tabWidget);
  tarnvel::widgets::layOutTab(this, left, column, QSizePolicy::Expanding);

  // redraw drives the timed draw; woundDown closes the probes once the threads have ended. deliver
  // takes the handed-over passes, and reopen opens again after a press kept during a wind-down.
  lifecycle.showOn(right_button1, u(kOpen), u(kClose));
  connect(&lifecycle, &tarnvel::widgets::TabLifecycle::redraw, this, &SWDPrint::on_time_draw_timeout);
  connect(&lifecycle, &tarnvel::widgets::TabLifecycle::woundDown, this, &SWDPrint::release);
  connect(&lifecycle, &tarnvel::widgets::TabLifecycle::deliver, this, &SWDPrint::takePasses);
  connect(&lifecycle, &tarnvel::widgets::TabLifecycle::reopen, this, [this] {
    right_label7->clear();
    OpenDevice();
  });
  connect(right_button1, &QPushButton::clicked, this, &SWDPrint::OpenDevice);
  connect(right_button3, &QPushButton::clicked, this, &SWDPrint::ClearData);
  connect(right_button4, &QPushButton::clicked, this, &SWDPrint::SaveData);
  connect(right_button2, &QPushButton::clicked, left_plotwin, &tarnvel::plot::WaveformView::ShowCurser);
  connect(right_button6, &QPushButton::clicked, left_plotwin, &tarnvel::plot::WaveformView::MeasureValue);
  connect(right_button5, &QPushButton::clicked, left_plotwin, &tarnvel::plot::WaveformView::ChangeColor);
  connect(right_comboBox2, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SWDPrint::ChangeShow);
  connect(right_comboBox5, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this] { MaxDrawCount = right_comboBox5->currentText().toInt(); });
  connect(right_comboBox4, &widgets::mycombobox::ComboCheckBox::signa, this, &SWDPrint::ChangeShowTerminals);
  connect(left_tabWidget, &QTabWidget::currentChanged, this, &SWDPrint::TabChanged);

  right_comboBox4->qCheckBox[1]->setChecked(true);
  // The initial selection is applied directly, giving CheckTermianl {0} and a tab for Terminal 0.
  ChangeShowTerminals({QStringLiteral("Terminal 0")});
}

SWDPrint::~SWDPrint() {
  // Threads end before the probe they read through is closed. They stop
  // between probe packets, so this is short; a thread that still does not end
  // (a probe that stopped answering mid-packet) is left to the process's end
  // rather than holding the window.
  if (passes_) passes_->close();  // nothing takes the passes any more
  // When the threads miss the deadline the probes are left open, because a thread may still be
  // reading through them.
  if (!lifecycle.shutdown(tarnvel::widgets::TabLifecycle::kCloseDeadlineMs)) return;
  closeProbes();
}

void SWDPrint::release() {
  takePasses();  // what the thread handed over before it ended
  closeProbes();
}

void SWDPrint::closeProbes() {
  // Closes the receive thread's probe as well as the tab's; closeProbe ignores a null one.
  if (thread) closeProbe(thread->daplink());
  closeProbe(daplink);
}

void SWDPrint::takePasses() {
  if (!passes_) return;
  for (const Pass& pass : passes_->takeAll()) deliver(pass.data, pass.mode);
}

void SWDPrint::initSetting() {
  // The search start address: 0x20000000 unless the settings hold another.
  default_address =
      tarnvel::common::settings::valueOrWrite(QStringLiteral("Address/default_address"), QStringLiteral("0x20000000"))
          .toString();
}

// The box's current text, not a cached flag, decides the mode on the GUI side.
bool SWDPrint::waveformDisplay() const {
  return right_comboBox2->currentText() == u(kWaveformDisplay);
}

void SWDPrint::closeProbe(const std::shared_ptr<dap::Probe>& probe) {
  if (probe) probe->close();
}

void SWDPrint::dropLate(const std::shared_ptr<dap::Probe>& searched) {
  // A connection opened since may hold the same probe: it stays open.
  if (!connectionOpen() || daplink != searched) closeProbe(searched);
}

void SWDPrint::OpenDevice() {
  // While the previous connection's threads still end (within a probe packet
  // or so) a press is kept: the lifecycle opens once they have.
  const auto kept = [this] { right_label7->setText(u(kOpenPendingText)); };
  // The lifecycle decides what a press does; closePath and the pending notice are the actions it
  // may take instead of opening.
  if (!lifecycle.pressToOpen([this] { closePath(); }, kept)) return;
  if (right_comboBox1->currentText().isEmpty()) {
    tarnvel::widgets::showNotice(this, QMessageBox::Information, u("当前设备为空！"));
    return;
  }
  // opened receives the probe as soon as connect opens it, so a failure later in connecting can
  // still close it.
  std::shared_ptr<dap::Probe> opened;
  try {
    probe::Connected c = probe::connect(daplinkBox->daplinks, right_comboBox1->currentText().toStdString(),
                                        probe::ResetStep::AssertReset,
                                        probe::clockHz(right_comboBox3->currentIndex()), &opened);
    daplink = c.daplink;
    dap = c.dap;
    connection = std::make_shared<probe::ThreadConnection>(
        dap, daplink, right_comboBox1->currentText().toStdString(),
        probe::clockHz(right_comboBox3->currentIndex()), enumerate_);
  } catch (const std::exception& e) {
    // A failed connection does not keep the probe half open.
    closeProbe(opened);
    tarnvel::widgets::showNotice(this, QMessageBox::Critical, QString::fromStdString(probe::failureTextOf(e)));
    return;
  }
  // The probe choice stays locked until closePath.
  right_comboBox1->setEnabled(false);
  lifecycle.opening();

  auto* search = new SearchThread(default_address, connection.get(), this);
  // A result that arrives after "关闭连接" (or after the tab moved on to
  // another connection) is dropped and its probe closed.
  const std::shared_ptr<dap::Probe> searched = daplink;
  const std::shared_ptr<probe::ThreadConnection> core = connection;
  // A result counts only while this search is still the tab's current one and the connection is
  // still open.
  auto current = [this, search] { return thread_search == search && connectionOpen(); };
  auto ended = [this, search, core] {
    search->wait();  // the result is its last act
    search->deleteLater();
    if (thread_search == search) thread_search = nullptr;
    (void)core;  // the core the search reads through lives until it has ended
  };
  connect(search, &SearchThread::search_result_succ, this, [=](QVariantList r) {
    // Judged before ended() clears thread_search, which current() compares against.
    const bool late = !current();
    ended();
    if (late) {
      dropLate(searched);
      return;
    }
    search_success(r);
  });
  connect(search, &SearchThread::search_result_fail, this, [=](QString m) {
    const bool late = !current();
    ended();
    if (late) {
      dropLate(searched);
      return;
    }
    search_fail(m);
  });
  thread_search = search;
  // Stopping the search requests a stop on the connection it reads through.
  lifecycle.run(std::make_unique<tarnvel::widgets::ThreadSource>(search, [core] { core->requestStop(); }));
  right_label7->setText(u("提示:正在查找指定信息..."));
}

void SWDPrint::search_success(QVariantList result) {
  right_label7->clear();
  // Element 0 is the up-buffer-0 descriptor address; value() gives 0 for an empty list rather than
  // failing.
  aUpAddr = result.value(0).toUInt();
  // Saving and the clock choice are locked while receiving; closePath unlocks them.
  right_button4->setEnabled(false);
  right_comboBox3->setEnabled(false);
  left_plotwin->resetButtons(false);

  if (thread) thread->deleteLater();  // the previous connection's thread has ended
  auto* rev = new RevData(connection, aUpAddr, right_comboBox2->currentText(), this);
  // stopread 1 keeps the thread reading; requestStop sets 0.
  rev->stopread = 1;

  // The log is named by the open time in seconds since the epoch, under ./loginfo/SWD.
  savepath = QStringLiteral("./loginfo/SWD/%1.txt").arg(QDateTime::currentSecsSinceEpoch());
  QFile log(savepath);
  // Each log starts with one line end; a file that cannot be opened is skipped.
  if (log.open(QIODevice::WriteOnly | QIODevice::Append)) log.write(tarnvel::common::platform::lineEnd());

  // In the receive thread: a pass waits while the hand-over is full.
  auto handOver = std::make_shared<PassHandOver>(kPendingPasses);
  auto hand = [handOver, life = &lifecycle](DisplayMode mode, QVariantList data) {
    handOver->push(Pass{mode, std::move(data)}, [life] { life->wake(); });
  };
  // The direct connection runs hand on the receive thread as it emits, so that thread itself waits
  // when the hand-over is full. Passes do not pile up in the GUI event queue.
  connect(
      rev, &RevData::signal, rev, [hand](QVariantList l) { hand(DisplayMode::Waveform, std::move(l)); },
      Qt::DirectConnection);
  connect(
      rev, &RevData::signal1, rev, [hand](QVariantList l) { hand(DisplayMode::Data, std::move(l)); },
      Qt::DirectConnection);
  passes_ = handOver;
  // Core states from an earlier connection's thread, or arriving after a close, are ignored.
  connect(rev, &RevData::coreState, this, [this, rev](int state) {
    if (thread == rev && connectionOpen()) coreLabel->showState(state);
  });
  thread = rev;
  lifecycle.opened();
  lifecycle.run(std::make_unique<tarnvel::widgets::ThreadSource>(rev, [rev] { rev->requestStop(); }));

  // The plot and the kept data are cleared for the new connection. The redraw timer starts, and
  // RTTDrawOver 1 lets the first tick draw.
  left_plotwin->clearPlot();
  left_plotwin->enableAutoRange();
  left_plotwin->setXFixed(true);
  left_plotwin->resetMeasurement();
  InitState();
  time_draw.start();
  RTTDrawOver = 1;
}

void SWDPrint::search_fail(QString message) {
  right_label7->clear();
  tarnvel::widgets::showNotice(this, QMessageBox::Warning, message);
  closePath();  // the search has ended: the wind-down closes the probe at once
}

void SWDPrint::closePath() {
  left_plotwin->setXFixed(false);
  right_comboBox1->setEnabled(true);
  right_button4->setEnabled(true);
  right_comboBox3->setEnabled(true);
  // The plot's measurement buttons come back only in the waveform display.
  if (waveformDisplay()) left_plotwin->resetButtons(true);
  // The search and the pass in progress end after their current probe
  // packet; the probe is closed once they have (release()).
  lifecycle.close();
  right_label7->clear();
  coreLabel->clearState();
}

void SWDPrint::Deal_data(QVariantList data) {
  // The mode is taken from the box at call time.
  deliver(data, waveformDisplay() ? DisplayMode::Waveform : DisplayMode::Data);
}

void SWDPrint::deliver(const QVariantList& data, DisplayMode mode) {
  // Time spent filing is summed into busyDeliveryNs, alongside a count of deliveries.
  QElapsedTimer busy;
  busy.start();
  fileDelivery(data, mode);
  busyDeliveryNs += busy.nsecsElapsed();
  ++deliveryCount;
}

void SWDPrint::fileDelivery(const QVariantList& data, DisplayMode mode) {
  // A one-element list is a notice from the receive thread, not a pass.
  if (data.size() == 1) {
    const QString notice = data[0].toString();
    const bool gone = notice == QLatin1String(kReadErrorNotice);
    if (gone || notice == u(kClosedNotice)) {
      // The notice is the thread's last act: once it has ended, a wind-down
      // is complete and the probe closed.
      if (thread) thread->wait();
      lifecycle.workerEnded();
      // Only the probe-gone notice closes the tab's path and tells the user; the closed notice
      // follows a close already under way.
      if (gone) {
        closePath();
        tarnvel::widgets::showNotice(this, QMessageBox::Information, u("设备已断开连接"));
      }
    }
    return;
  }
  // Anything but 17 lists is ignored.
  if (data.size() != kListCount) return;
  // Decoded under the other display mode (queued before a mode change): dropped.
  if (mode != (waveformDisplay() ? DisplayMode::Waveform : DisplayMode::Data)) return;
  kept.file(data, mode);
  if (right_check1->isChecked()) {
    // Log lines cover only the selected terminals; untagged input is not logged.
    const std::string lines = logLines(CheckTermianl, data, tarnvel::common::platform::lineEnd());
    QFile log(savepath);
    // A log that cannot be written does not stop the reception.
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) log.write(lines.data(), qint64(lines.size()));
  }
}

void SWDPrint::on_time_draw_timeout() {
  // RTTDrawOver is 0 while a redraw is in progress, so a tick arriving then returns at once.
  if (RTTDrawOver == 0) return;
  RTTDrawOver = 0;
  QElapsedTimer busy;
  busy.start();
  try {
    if (waveformDisplay()) {
      left_plotwin->clearPlot();
      if (!kept.saveDataUnTerminal1.isEmpty())
        left_plotwin->addCurve(kUntagged, kept.window(kUntagged, MaxDrawCount), colorList[kUntagged]);
      for (int t : CheckTermianl) {
        if (!kept.SignalDataListTerminals[t].isEmpty())
          left_plotwin->addCurve(t, kept.window(t, MaxDrawCount), colorList[t]);
      }
      left_plotwin->finishRedraw();
    } else {
      redrawData();
    }
  } catch (...) {
  }
  busyRedrawNs += busy.nsecsElapsed();
  RTTDrawOver = 1;
}

void SWDPrint::redrawData() {
  // A tab text "Terminal N" has 9 characters before N, so mid(9) gives N; the summary tab (index
  // 0) gives -1.
  const int currentTab = left_tabWidget->currentIndex() > 0
                             ? left_tabWidget->tabText(left_tabWidget->currentIndex()).mid(9).toInt()
                             : -1;
  // Untagged texts come back only when a terminal is selected; otherwise they wait in the kept
  // data.
  const TextRedraw texts = kept.takeTexts(CheckTermianl);
  for (int i = 0; i < texts.terminals.size(); ++i) {
    const int t = texts.terminals[i].terminal;
    const QString& s = texts.terminals[i].text;
    // Checked before each terminal's text, so the summary can pass 10000 characters by one
    // redraw's worth before it is emptied.
    if (characters(left_textBrowserSum) >= kViewClearChars) left_textBrowserSum->clear();
    // The untagged texts go in once, before the first selected terminal's label.
    if (i == 0 && !texts.untagged.isEmpty()) {
      left_textBrowserSum->append(
          QStringLiteral("<span style='color: black'>%1</span>").arg(u("[未设置通道]: ")));
      moveToEnd(left_textBrowserSum);
      insertAtEnd(left_textBrowserSum, texts.untagged.right(kKeptChars));
    }
    const QColor& c = colorList[t];
    // append starts a new paragraph holding the coloured label. The target's text is then inserted
    // as plain text after it, so markup in it is not interpreted.
    left_textBrowserSum->append(QStringLiteral("<span style='color: rgb(%1,%2,%3)'>%4</span>")
                                    .arg(c.red())
                                    .arg(c.green())
                                    .arg(c.blue())
                                    .arg(u("[通道") + QString::number(t) + "]: "));
    moveToEnd(left_textBrowserSum);
    insertAtEnd(left_textBrowserSum, s);
    // Only the open terminal tab gets text live; other tabs are refilled from saveDataLists when
    // opened (TabChanged).
    if (currentTab == t) {
      if (characters(left_textBrowsers[t]) >= kViewClearChars) left_textBrowsers[t]->clear();
      insertAtEnd(left_textBrowsers[t], s);
    }
  }
}

void SWDPrint::ChangeShow(int index) {
  // A mode switch drops all kept data and view text. Passes decoded under the old mode are then
  // dropped by fileDelivery.
  InitState();
  // The receive thread decodes its later passes in the new mode.
  if (thread) thread->setShowType(u(index == 0 ? kWaveformDisplay : kDataDisplay));
  const bool wave = index == 0;
  left_plotwin->setVisible(wave);
  left_tabWidget->setVisible(!wave);
  if (wave) {
    // Measurement buttons are enabled only while no connection is open.
    if (!connectionOpen()) left_plotwin->setButtonsEnabled(true);
    right_button5->setEnabled(true);
    right_comboBox5->setEnabled(true);
    right_comboBox4->setEnabled(true);
  } else {
    left_plotwin->setButtonsEnabled(false);
    right_button5->setEnabled(false);
    right_comboBox5->setEnabled(false);
  }
}

void SWDPrint::ClearData() {
  InitState();
}

void SWDPrint::InitState() {
  left_plotwin->clearPlot();
  left_plotwin->resetMeasurement();
  left_plotwin->finishRedraw();
  kept.clear();
  for (QTextBrowser* view : left_textBrowsers) view->clear();
  left_textBrowserSum->clear();
  RTTDrawOver = 1;
}

void SWDPrint::ChangeShowTerminals(const QStringList& selected) {
  // The current tab's text is remembered so the same terminal stays open if it is still selected;
  // otherwise the summary tab is chosen.
  const int currentIndex = left_tabWidget->currentIndex();
  const QString remembered = currentIndex >= 0 ? left_tabWidget->tabText(currentIndex) : QString();
  // Signals are blocked while the tabs are rebuilt, so TabChanged runs once at the end rather than
  // on every removal and addition.
  left_tabWidget->blockSignals(true);
  while (left_tabWidget->count() > 0) left_tabWidget->removeTab(0);
  CheckTermianl.clear();
  left_tabWidget->addTab(left_textBrowserSum, QString::fromLatin1(kSummaryTab));
  for (const QString& text : selected) {
    bool ok = false;
    // Texts not of the form "Terminal N" with N from 0 to 15 are skipped.
    const int t = QString(text).remove(QStringLiteral("Terminal ")).toInt(&ok);
    if (!ok || t < 0 || t >= kTerminalCount) continue;
    CheckTermianl.append(t);
    left_tabWidget->addTab(left_textBrowsers[t], text);
  }
  left_tabWidget->blockSignals(false);
  int found = 0;
  for (int i = 0; i < left_tabWidget->count(); ++i) {
    // Falls back to the summary tab (index 0) when no tab matches.
    if (left_tabWidget->tabText(i) == remembered) found = i;
  }
  left_tabWidget->setCurrentIndex(found);
  // Called directly because signals were blocked, and setCurrentIndex emits nothing when the index
  // is unchanged.
  TabChanged(found);
}

void SWDPrint::TabChanged(int index) {
  // Index 0 is the summary tab and -1 no tab: nothing to refill.
  if (index <= 0) return;
  bool ok = false;
  const int t = left_tabWidget->tabText(index).mid(9).toInt(&ok);
  if (!ok || t < 0 || t >= kTerminalCount) return;
  left_textBrowsers[t]->clear();
  // Refilled with the newest 5000 characters of the terminal's kept text.
  insertAtEnd(left_textBrowsers[t], kept.saveDataLists[t].right(kTabChars));
}

QString SWDPrint::chooseSavePath(const QString& key, const QString& filter) {
  return tarnvel::widgets::askSavePath(this, saveDialog_, key, filter);
}

void SWDPrint::SaveData() {
  QString error;
  // The data display saves the export texts as a text file; the waveform display saves a workbook.
  if (!waveformDisplay()) {
    const QString key = QStringLiteral("Path/swd_save_data");
    const QString path = chooseSavePath(key, QStringLiteral("txt(*.txt)"));
    if (path.isEmpty()) return;
    tarnvel::common::rememberFolder(key, path);
    const bool saved = tarnvel::common::writeLocaleTextFile(
        path, exportText(kept.SaveDataStrs, CheckTermianl, tarnvel::common::platform::lineEnd()), &error);
    tarnvel::widgets::showSaveResult(this, path, saved, error);
    return;
  }
  const QString key = QStringLiteral("Path/swd_save_excel");
  const QString path = chooseSavePath(key, QStringLiteral("*.xls;;*.xlsx"));
  if (path.isEmpty()) return;
  tarnvel::common::rememberFolder(key, path);
  tarnvel::xls::Workbook book;
  const ExactIntegers exact = kept.exactIntegers();
  const bool saved =
      fillWorkbook(book, kept.SaveDataLists, CheckTermianl, &error, &exact) && book.save(path, &error);
  tarnvel::widgets::showSaveResult(this, path, saved, error);
}

}  // namespace tarnvel::swd
