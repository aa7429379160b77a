/*
 * Builds the serial tab's controls and ties them to a TabLifecycle. Opening creates a QSerialPort,
 * a RevData receive thread and a shared hand-over. The thread pushes frame batches into the
 * hand-over and wakes the lifecycle, whose deliver signal runs takeFrames and then Deal_data on
 * the widget's thread. Deal_data stores the values, appends log lines to savepath and fills the
 * hex view. The redraw signal draws the selected channels. Closing goes through lifecycle.close;
 * woundDown then runs release, which drains the last frames, deletes the port and reports
 * failures.
 */
#include "uart/UARTPrint.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSerialPort>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Platform.h"
#include "common/RememberedFolder.h"
#include "common/Settings.h"
#include "plot/WaveformView.h"
#include "uart/Clock.h"
#include "uart/RevData.h"
#include "uart/UartExport.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/SaveDialog.h"
#include "widgets/TabLayout.h"
#include "widgets/universal_module.h"
#include "xls/Workbook.h"

using namespace tarnvel::widgets;
using namespace tarnvel::widgets::universal_module;

namespace tarnvel::uart {

namespace {

// Button texts for the closed and open states; lifecycle.showOn switches right_button1 between
// them.
const char* const kOpen = "打开串口";
const char* const kClose = "关闭串口";
// waveformDisplay compares the display box's current text with this, so that entry must keep
// exactly this text.
const char* const kWaveform = "波形显示";
// The data view is cleared once it holds more characters than this.
constexpr int kMaxViewChars = 10000;

QString u(const char* s) {
  return QString::fromUtf8(s);
}

}  // namespace

// pensum holds one colour per channel and is indexed by channel number when curves are drawn.
UARTPrint::UARTPrint(QWidget* parent) : QWidget(parent), LifecycleTab(TabLifecycle::kPromptStopMs) {
  pensum = {QColor(170, 0, 0),     QColor(0, 85, 0),   QColor(170, 85, 0), QColor(0, 170, 0),
            QColor(170, 170, 0),   QColor(0, 255, 0),  QColor(0, 0, 127),  QColor(170, 0, 127),
            QColor(170, 170, 127), QColor(255, 255, 0)};
  right_label0 = new MyLabel1(u("串口操作"));
  right_label0->setAlignment(Qt::AlignCenter);
  auto* right_label1 = new MyLabel(u("串口选择:"));
  right_comboBox1 = new MyComboBox({});
  auto* right_label11 = new MyLabel(u("通道选择:"));
  QStringList channels;
  for (int ch = 0; ch < kMaxChannels; ++ch) channels << QStringLiteral("Channel %1").arg(ch);
  right_comboBox7 = new widgets::mycombobox::ComboCheckBox(channels);
  right_comboBox7->qCheckBox[1]->setChecked(true);
  // Long port descriptions and selections must not widen the control column.
  for (QComboBox* box : std::initializer_list<QComboBox*>{right_comboBox1, right_comboBox7}) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(18);
  }

  // openPort turns the chosen text into the baud rate with toInt, so every entry must be a plain
  // number.
  right_comboBox2 =
      new MyComboBox1({"256000", "230400", "128000", "115200", "76800", "57600", "43000", "38400", "19200"});
  right_comboBox2->setCurrentText("115200");
  right_comboBox3 = new MyComboBox1({"1", "1.5", "2"});
  right_comboBox4 = new MyComboBox1({"8"});
  right_comboBox5 = new MyComboBox1({u("无"), u("奇校验"), u("偶校验")});
  right_comboBox6 = new MyComboBox1({u(kWaveform), u("数据显示")});
  // The indices match timelist {5, 20, 60, 120}; index 1 means 20 s, the same as MaxDrawCount's
  // starting value.
  right_comboBox8 = new MyComboBox1({"5s", "20s", "1min", "2min"});
  right_comboBox8->setCurrentIndex(1);
  right_button5 = new MyButton(u("显示光标"));
  right_button3 = new MyButton(u("背景颜色"));
  right_button6 = new MyButton(u("测量相对值"));
  right_button1 = new MyButton(u(kOpen));
  right_button2 = new MyButton(u("保存"));
  right_button4 = new MyButton(u("清除缓存"));
  right_checkBox2 = new MyCheckBox(u("自动保存"));
  right_checkBox2->setToolTip(u("自动保存为txt文件"));
  auto* right_label13 = new MyLabel1(u("帧格式设置"));
  right_label13->setAlignment(Qt::AlignCenter);
  // These texts must match dataTypeFromText; RevData falls back to Int8 for any other text.
  right_comboBox9 = new MyComboBox1({"Int8", "Uint8", "Int16", "Uint16", "Int32", "Uint32"});

  grid_ = new QGridLayout;
  const std::pair<const char*, QWidget*> rows[] = {
      {"波特率:", right_comboBox2}, {"停止位:", right_comboBox3},   {"数据位:", right_comboBox4},
      {"校验:", right_comboBox5},   {"显示方式:", right_comboBox6}, {"显示时长:", right_comboBox8},
  };
  // The table fills rows 0 to 5, and the buttons below are placed from row 6 on.
  int r = 0;
  for (const auto& [text, box] : rows) {
    grid_->addWidget(new MyLabel(u(text)), r, 0);
    grid_->addWidget(box, r, 1);
    ++r;
  }
  grid_->addWidget(right_button5, 6, 0);
  grid_->addWidget(right_button3, 6, 1);
  grid_->addWidget(right_button6, 7, 0);
  grid_->addWidget(right_button1, 7, 1);
  grid_->addWidget(right_button2, 8, 0);
  grid_->addWidget(right_button4, 8, 1);
  grid_->addWidget(right_checkBox2, 9, 0);

  auto* frameGrid = new QGridLayout;
  frameGrid->addWidget(new MyLabel(u("帧头:AAAA")), 0, 0);
  frameGrid->addWidget(new MyLabel(u("通道序号:F1")), 0, 1);
  frameGrid->addWidget(new MyLabel(u("数据类型:")), 1, 0);
  frameGrid->addWidget(right_comboBox9, 1, 1);

  auto* column = new QVBoxLayout;
  column->addWidget(right_label0);
  column->addSpacing(10);
  column->addWidget(right_label1);
  column->addWidget(right_comboBox1);
  column->addWidget(right_label11);
  column->addWidget(right_comboBox7);
  column->addLayout(grid_);
  column->addSpacing(20);
  column->addWidget(right_label13);
  column->addSpacing(10);
  column->addLayout(frameGrid);
  column->addStretch();

  left_plotwin = new plot::WaveformView(plot::ViewConfig::uartPrint());
  left_plotwin->setButtons(right_button5, right_button6);
  // The plot is offered only channels that are selected and already hold values.
  left_plotwin->setCandidateSource([this] {
    plot::Candidates c;
    for (int ch : CheckTermianl)
      if (!data.valuesOf(ch).isEmpty()) c.channels.append(ch);
    return c;
  });
  left_textBrowser = new QTextBrowser;
  left_textBrowser->setReadOnly(true);
  // Hidden at first because the waveform display is the default choice.
  left_textBrowser->hide();

  auto* left = new QVBoxLayout;
  left->addWidget(left_plotwin);
  left->addWidget(left_textBrowser);
  layOutTab(this, left, column, QSizePolicy::Preferred);

  // Lifecycle signals: redraw draws, deliver takes handed-over frames, woundDown releases the port
  // once the thread has ended, and reopen opens again.
  lifecycle.showOn(right_button1, u(kOpen), u(kClose));
  connect(&lifecycle, &TabLifecycle::redraw, this, &UARTPrint::on_time_draw_timeout);
  connect(&lifecycle, &TabLifecycle::woundDown, this, &UARTPrint::release);
  connect(&lifecycle, &TabLifecycle::deliver, this, &UARTPrint::takeFrames);
  connect(&lifecycle, &TabLifecycle::reopen, this, &UARTPrint::OpenSer);
  connect(right_button1, &QPushButton::clicked, this, &UARTPrint::OpenSer);
  connect(right_button4, &QPushButton::clicked, this, &UARTPrint::Clear);
  connect(right_button2, &QPushButton::clicked, this, &UARTPrint::SaveData);
  connect(right_button3, &QPushButton::clicked, left_plotwin, &plot::WaveformView::ChangeColor);
  connect(right_button5, &QPushButton::clicked, left_plotwin, &plot::WaveformView::ShowCurser);
  connect(right_button6, &QPushButton::clicked, left_plotwin, &plot::WaveformView::MeasureValue);
  connect(right_comboBox6, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UARTPrint::ChangeShow);
  connect(right_comboBox9, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UARTPrint::ChangeType);
  connect(right_comboBox8, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &UARTPrint::SetMaxCount);
  connect(right_comboBox7, &widgets::mycombobox::ComboCheckBox::signa, this, &UARTPrint::ChangeShowTerminals);
  // The filter rescans the ports each time the port box is clicked.
  right_comboBox1->installEventFilter(this);
}

UARTPrint::~UARTPrint() {
  // Nothing takes the reads any more: a read waiting for room gives up. A
  // receive thread that does not end in time keeps the port it reads.
  if (frames_) frames_->close();
  if (!lifecycle.shutdown(TabLifecycle::kCloseDeadlineMs)) return;
  // The thread is deleted before the port, and RevData's destructor waits for the run loop to end,
  // so nothing still reads ser when it is deleted.
  delete thread.data();
  if (ser) {
    ser->close();
    delete ser;
  }
}

bool UARTPrint::waveformDisplay() const {
  return right_comboBox6->currentText() == u(kWaveform);
}

QVector<QVector<double>> UARTPrint::channelValues() const {
  return data.channelValues();
}

bool UARTPrint::eventFilter(QObject* watched, QEvent* event) {
  // Only a plain left press refreshes the list; the event still goes on to the box so its popup
  // opens.
  if (watched == right_comboBox1 && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->buttons() == Qt::LeftButton)
    get_port();
  return QWidget::eventFilter(watched, event);
}

void UARTPrint::get_port() {
  // port_list and the box entries are filled in the same order, so openPort can map the box index
  // to a device path.
  right_comboBox1->clear();
  port_list.clear();
  port_list_info = QSerialPortInfo::availablePorts();
  QStringList texts;
  for (const QSerialPortInfo& info : port_list_info) {
    port_list << info.systemLocation();
    texts << (info.description().isEmpty()
                  ? info.portName()
                  : QStringLiteral("%1 (%2)").arg(info.description(), info.portName()));
  }
  // Ports the system does not enumerate (pseudo-terminals, socat pairs,
  // Bluetooth serial links), listed by path in config.ini.
  for (const QString& path : common::settings::list(QStringLiteral("Serial/extra_ports"))) {
    port_list << path;
    texts << QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName(), path);
  }
  // With nothing found the box stays empty, which OpenSer then reports as "串口设备为空".
  if (port_list.isEmpty()) {
    showNotice(this, QMessageBox::Information, u("未发现串口设备或串口设备已断开连接！"));
    return;
  }
  right_comboBox1->addItems(texts);
  right_comboBox1->ResetCursor();
}

void UARTPrint::InitState() {
  data.clearLists();
  is_draw_over = 1;
}

// Disabled while open, so port settings and Save cannot change during reads.
void UARTPrint::setPortControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{right_comboBox1, right_comboBox2, right_comboBox3,
                                                    right_comboBox4, right_comboBox5, right_button2})
    w->setEnabled(enabled);
}

void UARTPrint::OpenSer() {
  // Only a true result from pressToOpen leads to an opening; the lambda is how it closes an open
  // port.
  if (!lifecycle.pressToOpen([this] { closePort(); })) return;
  if (right_comboBox1->currentText().isEmpty()) {
    showNotice(this, QMessageBox::Information, u("串口设备为空！"));
    return;
  }
  // Only the waveform view needs a channel; the data view shows whole payloads.
  if (waveformDisplay() && CheckTermianl.isEmpty()) {
    showNotice(this, QMessageBox::Information, u("至少选择一个通道！"));
    return;
  }
  if (!openPort()) showNotice(this, QMessageBox::Warning, u("打开串口失败,请检查串口是否被占用！"));
}

bool UARTPrint::openPort() {
  const int idx = right_comboBox1->currentIndex();
  // A stale index, from a box filled before ports vanished, counts as a failed opening.
  if (idx < 0 || idx >= port_list.size()) return false;
  auto* port = new QSerialPort;
  port->setPortName(port_list[idx]);
  port->setBaudRate(right_comboBox2->currentText().toInt());
  port->setDataBits(static_cast<QSerialPort::DataBits>(right_comboBox4->currentText().toInt()));
  const QString parity = right_comboBox5->currentText();
  // Any text other than none or odd gives even parity, and stop-bit texts other than "1" and "1.5"
  // give two stop bits.
  port->setParity(parity == u("无")       ? QSerialPort::NoParity
                  : parity == u("奇校验") ? QSerialPort::OddParity
                                          : QSerialPort::EvenParity);
  const QString stop = right_comboBox3->currentText();
  port->setStopBits(stop == "1"     ? QSerialPort::OneStop
                    : stop == "1.5" ? QSerialPort::OneAndHalfStop
                                    : QSerialPort::TwoStop);
  if (!port->open(QIODevice::ReadWrite)) {
    delete port;
    return false;
  }
  // The lists, the plot and start_time are reset before the thread starts, so its stamps count
  // from this moment.
  InitState();
  left_plotwin->clearPlot();
  left_plotwin->setXFixed(true);
  start_time = nowMicros();
  if (waveformDisplay()) {
    left_plotwin->resetMeasurement();
    // The first redraw then drops one point per channel and draws nothing.
    isfirstdraw = 0;
  } else {
    left_plotwin->enableAutoRange();
  }

  // The log is named by seconds since the epoch. QFile does not create folders, so without
  // ./loginfo/UART the opening fails and the port is closed again.
  savepath = QStringLiteral("./loginfo/UART/%1.txt").arg(QDateTime::currentSecsSinceEpoch());
  QFile log(savepath);
  if (!log.open(QIODevice::WriteOnly | QIODevice::Append) || log.write(common::platform::lineEnd()) < 0) {
    port->close();
    delete port;
    return false;
  }
  log.close();

  if (thread) thread->deleteLater();  // the previous opening's thread has ended
  auto* rev = new RevData(port, start_time, right_comboBox9->currentText());
  auto handOver = std::make_shared<FrameHandOver>(kPendingReads);
  // In the receive thread: the read waits while the hand-over is full.
  connect(
      rev, &RevData::signal, rev,
      [handOver, life = &lifecycle](QVector<Frame> read) { handOver->push(std::move(read), [life] { life->wake(); }); },
      Qt::DirectConnection);
  // The members are set before run, so the first deliver already finds frames_.
  thread = rev;
  ser = port;
  frames_ = handOver;
  lifecycle.opened();
  // A stop leaves the hand-over open: the reads still on their way are taken.
  lifecycle.run(std::make_unique<ThreadSource>(rev, [rev] { rev->requestStop(); }));
  time_draw.start();

  left_plotwin->resetButtons(false);
  setPortControlsEnabled(false);
  return true;
}

// Only the controls are restored here; the port is closed later in release, once the thread has
// handed it back.
void UARTPrint::closePort() {
  if (waveformDisplay()) {
    left_plotwin->setXFixed(false);
    left_plotwin->resetButtons(true);
  } else {
    left_plotwin->resetButtons(false);
  }
  setPortControlsEnabled(true);
  lifecycle.close();  // release() once the thread has handed the port back
}

void UARTPrint::takeFrames() {
  if (!frames_) return;
  QVector<Frame> batch;
  // Every pending read is merged into one batch, so Deal_data runs once per delivery.
  for (QVector<Frame>& read : frames_->takeAll()) batch += std::move(read);
  if (!batch.isEmpty()) Deal_data(std::move(batch));
}

void UARTPrint::release() {
  // Delivery is cancelled first; the one takeFrames that follows drains what remains.
  lifecycle.cancelDelivery();
  takeFrames();  // what the thread handed over before it ended
  bool failed = false;
  if (ser) {
    const auto err = ser->error();
    // The receive loop ends by itself when the device goes away.
    failed = !ser->isOpen() || (err != QSerialPort::NoError && err != QSerialPort::TimeoutError);
    ser->close();
    delete ser;
    ser = nullptr;
  }
  if (thread && !thread->failure().isEmpty()) failed = true;
  if (failed) showNotice(this, QMessageBox::Warning, u("串口操作失败,请检查串口是否存在！"));
}

void UARTPrint::Deal_data(QVector<Frame> frames) {
  // Values are stored even in the data view, so an export or a switch to waveform still has them.
  data.append(frames);
  const bool logging = right_checkBox2->isChecked();
  const bool dataView = !waveformDisplay();
  std::string lines;
  for (const Frame& f : frames) {
    if (logging) lines += logLine(f, common::platform::lineEnd());
    if (dataView) {
      // characterCount also counts the final paragraph separator, hence the -1. The view is
      // emptied once it holds more than kMaxViewChars characters.
      if (left_textBrowser->document()->characterCount() - 1 > kMaxViewChars) left_textBrowser->clear();
      QTextCursor cursor = left_textBrowser->textCursor();
      // Hex text is pure ASCII, three characters per byte, ending in "\r\n".
      cursor.insertText(QString::fromLatin1(f.hex.data(), static_cast<int>(f.hex.size())));
      cursor.movePosition(QTextCursor::End);
      left_textBrowser->setTextCursor(cursor);
    }
  }
  // Log lines for the whole batch are written with a single append.
  if (logging && !lines.empty()) {
    QFile log(savepath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
      log.write(lines.data(), static_cast<qint64>(lines.size()));
  }
}

void UARTPrint::on_time_draw_timeout() {
  // is_draw_over keeps a draw from starting while another is running. Every exit path sets it back
  // to 1, including the swallowed exceptions.
  if (!is_draw_over) return;
  is_draw_over = 0;
  try {
    if (waveformDisplay()) {
      if (!data.prepareRedraw(CheckTermianl)) {
        is_draw_over = 1;
        return;
      }
      left_plotwin->clearPlot();
      for (int ch : CheckTermianl) {
        const auto& v = data.values(ch);
        if (v.isEmpty()) continue;
        // timeWindow keeps the last MaxDrawCount seconds; pensum.value falls back to a default
        // colour for channels beyond ten.
        left_plotwin->addCurve(ch, plot::timeWindow(data.stamps(ch), v, MaxDrawCount),
                               pensum.value(ch));
      }
      left_plotwin->finishRedraw();
    }
  } catch (...) {
  }
  is_draw_over = 1;
}

void UARTPrint::ChangeShow() {
  const bool wave = waveformDisplay();
  left_plotwin->setVisible(wave);
  left_textBrowser->setVisible(!wave);
  for (QWidget* w :
       std::initializer_list<QWidget*>{right_comboBox8, right_button3, right_comboBox7, right_comboBox9})
    w->setEnabled(wave);
  // The plot buttons work only in the waveform view while the port is closed.
  left_plotwin->setButtonsEnabled(wave && !connectionOpen());
}

void UARTPrint::Clear() {
  // The thread's reset restarts its stamps at the current time. is_clear makes the next redraw cut
  // the older stamps that come before that drop.
  is_clear = true;
  if (thread) thread->reset();
  InitState();
  left_textBrowser->clear();
  left_plotwin->clearPlot();
  left_plotwin->resetMeasurement();
  left_plotwin->finishRedraw();
}

void UARTPrint::ChangeType() {
  // Without a thread the new type is read from the box at the next opening.
  if (!thread) return;
  InitState();
  const QString type = right_comboBox9->currentText();
  thread->reset(&type);
  is_clear = true;
  // The decoder switches type on its next loop pass; the flags discard the values stored under the
  // old type.
  isfirstdraw = 0;
}

void UARTPrint::ChangeShowTerminals(const QStringList& selected) {
  CheckTermianl.clear();
  for (const QString& text : selected) {
    bool ok = false;
    // Texts that do not parse as "Channel N" are skipped.
    const int ch = QString(text).remove(QStringLiteral("Channel ")).toInt(&ok);
    if (ok) CheckTermianl.append(ch);
  }
  // While open, the next draw is a first draw again, so it starts fresh with the new selection.
  if (connectionOpen()) isfirstdraw = 0;
}

void UARTPrint::SetMaxCount() {
  // Out-of-range indices, such as -1 for an empty box, fall back to 20 s.
  MaxDrawCount = timelist.value(right_comboBox8->currentIndex(), 20);
}

QString UARTPrint::chooseSavePath(const QString& key, const QString& filter) {
  return tarnvel::widgets::askSavePath(this, saveDialog_, key, filter);
}

void UARTPrint::SaveData() {
  // The data view saves its text; the waveform view saves a workbook of the selected channels.
  if (!waveformDisplay()) {
    const QString key = QStringLiteral("Path/uart_save_data");
    const QString path = chooseSavePath(key, QStringLiteral("txt(*.txt)"));
    if (path.isEmpty()) return;
    common::rememberFolder(key, path);
    QString err;
    common::TextWriteFailure kind{};
    const bool saved = writeTextExport(path, left_textBrowser->toPlainText(), common::platform::lineEnd(), &err, &kind);
    // An encoding failure gets its own message, since the reason is a character the system
    // encoding cannot hold.
    tarnvel::widgets::showSaveResult(this, path, saved, kind == common::TextWriteFailure::Encoding ? u("数据框中有无法处理的字符！") : err);
    return;
  }
  xls::Workbook book;
  QString err;
  // The workbook is filled before the path is asked. If filling fails, save is skipped and the
  // fill error is shown.
  const bool built = fillWorkbook(book, channelValues(), CheckTermianl, &err);
  const QString key = QStringLiteral("Path/uart_save_excel");
  const QString path = chooseSavePath(key, QStringLiteral("*.xls;;*.xlsx"));
  if (path.isEmpty()) return;
  common::rememberFolder(key, path);
  const bool saved = built && book.save(path, &err);
  tarnvel::widgets::showSaveResult(this, path, saved, err);
}

}  // namespace tarnvel::uart
