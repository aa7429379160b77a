/*
 * Drives the global-variable monitor tab. The chooser reads an image and hands back a selection,
 * which widget_close turns into table rows. OpenDevice connects the probe, opens the log and
 * starts a RevData thread, and the lifecycle then calls Deal_data to take queued sweeps into the
 * data, the value cells and the log, and calls on_time_draw_timeout to redraw the curves.
 * closePath stops the thread through the lifecycle, and release closes the probes and the log once
 * it has ended. The write cells send typed bytes through the same connection.
 */
#include "global/GlobalShow.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/Settings.h"
#include "global/GlobalExport.h"
#include "global/ImageChooser.h"
#include "global/MonitorTable.h"
#include "global/ValueWrite.h"
#include "global/RevData.h"
#include "plot/WaveformView.h"
#include "probe/ProbeBox.h"
#include "widgets/MessageBox.h"
#include "widgets/TabLayout.h"
#include "widgets/universal_module.h"
#include "xls/Workbook.h"

using namespace tarnvel::widgets;
using namespace tarnvel::widgets::universal_module;

namespace tarnvel::global {

namespace {

const char* const kOpen = "打开连接";
const char* const kClose = "关闭连接";
// StartDraw tells whether drawing runs from the button's text, so these texts must match what is
// set on the button.
const char* const kStartDraw = "开始绘图";
const char* const kPauseDraw = "暂停绘图";
// The same key that ImageChooser reads back when the same image is chosen again.
const QString kDefaultVariables = QStringLiteral("Variables/default_variables");

QString u(const char* s) {
  return QString::fromUtf8(s);
}

QTableWidgetItem* centred(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  return item;
}

}  // namespace

const QStringList GlobalShow::colorlist = monitorColours();
// Seconds for the display-length entries, index for index; index 1 (20 s) is the box's start value
// and the fallback.
const QList<int> GlobalShow::timelist = {5, 20, 60, 120};

GlobalShow::GlobalShow(QWidget* parent, probe::Enumerator enumerate)
    : QWidget(parent), LifecycleTab(TabLifecycle::kPromptStopMs), enumerate_(std::move(enumerate)) {
  init_ui();
}

GlobalShow::~GlobalShow() {
  // The thread ends before the probe it reads through is closed; one that
  // does not is left to the process's end with its probe.
  if (!lifecycle.shutdown(tarnvel::widgets::TabLifecycle::kCloseDeadlineMs)) return;
  // Both the probe the connection now holds and the one first opened are closed, since after a
  // reconnection they can differ.
  if (connection && connection->daplink()) connection->daplink()->close();
  if (daplink) daplink->close();
}

void GlobalShow::init_ui() {
  right_label1 = new MyLabel1(u("设备操作"));
  right_label1->setAlignment(Qt::AlignCenter);
  right_button1 = new MyButton(u("ELF文件"));
  right_lineEdit1 = new QLineEdit;
  right_lineEdit1->setEnabled(false);
  auto* probeLabel = new MyLabel(u("CMSIS-DAP接口:"));
  probeLabel->setFixedHeight(probeLabel->sizeHint().height());
  right_comboBox1 = new MyComboBox({});
  daplinkBox = new probe::ProbeBox(right_comboBox1, enumerate_, this);
  right_comboBox3 = probe::makeClockBox();
  right_comboBox2 = new MyComboBox1({"5s", "20s", "1min", "2min"});
  right_comboBox2->setCurrentIndex(1);
  right_comboBox4 = probe::makeResetBox();
  right_button2 = new MyButton(u("显示光标"));
  right_button3 = new MyButton(u("测量相对值"));
  right_button4 = new MyButton(u("背景颜色"));
  right_button7 = new MyButton(u("保存"));
  right_button5 = new MyButton(u(kOpen));
  right_button6 = new MyButton(u("清除缓存"));
  right_button8 = new MyButton(u(kStartDraw));
  right_check1 = new MyCheckBox(u("自动保存"));
  right_check1->setToolTip(u("自动保存为txt文件"));
  right_button9 = new MyButton(u("全局变量"));

  auto* grid = new QGridLayout;
  grid->addWidget(new MyLabel(u("SWD Clock:")), 0, 0);
  grid->addWidget(right_comboBox3, 0, 1);
  grid->addWidget(new MyLabel(u("显示时长:")), 1, 0);
  grid->addWidget(right_comboBox2, 1, 1);
  grid->addWidget(new MyLabel(u("复位方式:")), 2, 0);
  grid->addWidget(right_comboBox4, 2, 1);
  grid->addWidget(right_button2, 3, 0);
  grid->addWidget(right_button3, 3, 1);
  grid->addWidget(right_button4, 4, 0);
  grid->addWidget(right_button7, 4, 1);
  grid->addWidget(right_button5, 5, 0);
  grid->addWidget(right_button6, 5, 1);
  grid->addWidget(right_button8, 6, 0);
  grid->addWidget(right_check1, 6, 1);

  auto* column = new QVBoxLayout;
  column->addWidget(right_label1);
  column->addSpacing(10);
  column->addWidget(right_button1, 0, Qt::AlignLeft);
  column->addWidget(right_lineEdit1);
  column->addWidget(probeLabel);
  column->addWidget(right_comboBox1);
  coreLabel = new probe::CoreStateLabel;
  column->addWidget(coreLabel);
  column->addLayout(grid);
  column->addStretch();
  column->addWidget(right_button9, 0, Qt::AlignHCenter);

  left_plotwin = new tarnvel::plot::WaveformView(tarnvel::plot::ViewConfig::globalMonitor());
  left_plotwin->setButtons(right_button2, right_button3);
  // Every sampled channel is offered to the cursor and measurement tools, whether painted or not.
  left_plotwin->setCandidateSource([this] {
    tarnvel::plot::Candidates c;
    for (int i = 0; i < data.count(); ++i) c.channels.append(i);
    return c;
  });

  left_table = new QTableWidget;
  left_table->setColumnCount(10);
  left_table->setHorizontalHeaderLabels({"Paint", "Choose", "         Name        ", "     Address     ",
                                         "     Color     ", "     Size     ", "       Type       ",
                                         "        Value(Hex)        ", "          Value(Dec)          ",
                                         "          Write(Dec)          "});
  left_table->horizontalHeader()->setStyleSheet("QHeaderView::section{background:skyblue;color: black;}");
  left_table->setAlternatingRowColors(true);
  left_table->resizeColumnsToContents();
  left_table->horizontalHeader()->setSectionsClickable(false);
  // Values are written only through the line-edit widgets in column 9.
  left_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  left_table->verticalHeader()->setVisible(false);

  LeftWidget = new QSplitter(Qt::Vertical);
  LeftWidget->setHandleWidth(2);
  LeftWidget->setChildrenCollapsible(false);
  LeftWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  LeftWidget->addWidget(left_plotwin);
  LeftWidget->addWidget(left_table);
  LeftWidget->setStretchFactor(0, 3);
  LeftWidget->setStretchFactor(1, 2);

  layOutTab(this, LeftWidget, column, QSizePolicy::Expanding);

  chooser = new ImageChooser(this, right_lineEdit1);
  connect(right_button1, &QPushButton::clicked, chooser, &ImageChooser::ChooseAxf);
  connect(right_button9, &QPushButton::clicked, chooser, &ImageChooser::ShowVariable);
  connect(chooser, &ImageChooser::widget_close, this, &GlobalShow::widget_close);

  lifecycle.showOn(right_button5, u(kOpen), u(kClose));
  connect(&lifecycle, &TabLifecycle::redraw, this, &GlobalShow::on_time_draw_timeout);
  connect(&lifecycle, &TabLifecycle::deliver, this, &GlobalShow::Deal_data);
  connect(&lifecycle, &TabLifecycle::woundDown, this, &GlobalShow::release);
  connect(&lifecycle, &TabLifecycle::reopen, this, &GlobalShow::OpenDevice);
  connect(right_button5, &QPushButton::clicked, this, &GlobalShow::OpenDevice);
  connect(right_button6, &QPushButton::clicked, this, &GlobalShow::ClearData);
  connect(right_button7, &QPushButton::clicked, this, &GlobalShow::SaveData);
  connect(right_button8, &QPushButton::clicked, this, &GlobalShow::StartDraw);
  connect(right_button2, &QPushButton::clicked, left_plotwin, &tarnvel::plot::WaveformView::ShowCurser);
  connect(right_button3, &QPushButton::clicked, left_plotwin, &tarnvel::plot::WaveformView::MeasureValue);
  connect(right_button4, &QPushButton::clicked, left_plotwin, &tarnvel::plot::WaveformView::ChangeColor);
  connect(right_comboBox2, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          [this](int index) { MaxDrawCount = timelist.value(index, 20); });
}

int GlobalShow::rowOf(int i) const {
  return tableRowOf(rowOfSampled_, i);
}

void GlobalShow::widget_close(const QList<QVariantList>& entries) {
  // An unchanged selection keeps the table, the flags and the collected samples.
  if (entries == CheckedValues) return;
  CheckedValues = entries;
  Global_Variables_Checked_Init = tableRowsOf(entries);
  left_table->clearContents();
  left_table->setRowCount(Global_Variables_Checked_Init.size());
  // Both flag lists start all false, so nothing is sampled or drawn until its box is ticked.
  checked_vars = QVector<bool>(Global_Variables_Checked_Init.size(), false).toList();
  paint_vars = checked_vars;
  for (int at = 0; at < Global_Variables_Checked_Init.size(); ++at) {
    const MonitorRow& row = Global_Variables_Checked_Init[at];
    auto* paint = new MyCheckBox1(QString::number(at));
    auto* choose = new MyCheckBox1(QString::number(at));
    connect(paint, &QCheckBox::clicked, this, &GlobalShow::change_states_paint);
    connect(choose, &QCheckBox::clicked, this, &GlobalShow::change_states);
    left_table->setCellWidget(at, 0, paint);
    left_table->setCellWidget(at, 1, choose);
    left_table->setItem(at, 2, centred(row.name));
    left_table->setItem(at, 3, centred(row.address));
    QTableWidgetItem* colour = centred(colourOfRow(at));
    colour->setForeground(QColor(colourOfRow(at)));
    left_table->setItem(at, 4, colour);
    left_table->setItem(at, 5, centred(QString::number(row.size)));
    left_table->setItem(at, 6, centred(row.type));
    auto* cell = new MyLineEdit(row.address, row.size, row.type);
    connect(cell, &MyLineEdit::data_signal, this, &GlobalShow::write_data);
    left_table->setCellWidget(at, 9, cell);
  }
  // Samples of the old selection no longer match the rows, so they are dropped.
  ClearData();
  common::settings::setValue(kDefaultVariables, toSavedSelection(Global_Variables_Checked_Init));
}

void GlobalShow::change_states() {
  auto* box = qobject_cast<QCheckBox*>(sender());
  // The row comes back from the sender's objectName; out-of-range rows are ignored.
  const int row = box ? box->objectName().toInt() : -1;
  if (row >= 0 && row < checked_vars.size()) checked_vars[row] = box->isChecked();
}

void GlobalShow::change_states_paint() {
  auto* box = qobject_cast<QCheckBox*>(sender());
  const int row = box ? box->objectName().toInt() : -1;
  if (row >= 0 && row < paint_vars.size()) paint_vars[row] = box->isChecked();
}

// `value` holds the address and the bytes in target memory order; an empty byte list is reported
// as empty or badly formatted input.
void GlobalShow::write_data(QPair<quint32, QByteArray> value) {
  if (!connectionOpen()) {
    showNotice(this, QMessageBox::Information, u("设备未打开！"));
    return;
  }
  if (value.second.isEmpty()) {
    showNotice(this, QMessageBox::Information, u("数据为空或数据格式不正确！"));
    return;
  }
  try {
    writeValue(*connection, value.first, value.second);
  } catch (const std::exception& e) {
    showNotice(this, QMessageBox::Warning, QString::fromStdString(probe::failureTextOf(e)));
  }
}

// Only the Choose column is toggled: the sampled rows are fixed while the thread runs, but Paint
// stays free to show or hide curves.
void GlobalShow::setOpenControlsEnabled(bool enabled) {
  right_comboBox1->setEnabled(enabled);
  right_button1->setEnabled(enabled);
  right_button7->setEnabled(enabled);
  right_button9->setEnabled(enabled);
  right_comboBox3->setEnabled(enabled);
  right_comboBox4->setEnabled(enabled);
  for (int r = 0; r < left_table->rowCount(); ++r) {
    if (QWidget* box = left_table->cellWidget(r, 1)) box->setEnabled(enabled);
  }
}

void GlobalShow::OpenDevice() {
  // Unless pressToOpen returns true the press goes no further; closePath is the closing step
  // handed to it.
  if (!lifecycle.pressToOpen([this] { closePath(); })) return;
  if (right_lineEdit1->text().isEmpty()) {
    showNotice(this, QMessageBox::Question, u("请先选择elf文件！"));
    return;
  }
  if (right_comboBox1->currentText().isEmpty()) {
    showNotice(this, QMessageBox::Information, u("未选择设备！"));
    return;
  }
  // rowOfSampled_ maps each sampled index to its table row for rowOf and the curves.
  const Sampling sampling = samplingOf(Global_Variables_Checked_Init, checked_vars);
  const QList<MonitorRow>& sampled = sampling.rows;
  rowOfSampled_ = sampling.tableRow;
  if (!chooser->dialog()) {
    showNotice(this, QMessageBox::Warning, u("全局变量获取有误！"));
    return;
  }
  if (sampled.isEmpty()) {
    showNotice(this, QMessageBox::Information, u("请至少选择一个全局变量！"));
    return;
  }

  // Filled by probe::connect as soon as a probe is open, so the catch can close it when a later
  // step throws.
  std::shared_ptr<dap::Probe> opened;
  try {
    const std::string name = right_comboBox1->currentText().toStdString();
    const uint32_t hz = probe::clockHz(right_comboBox3->currentIndex());
    probe::Connected c = probe::connect(daplinkBox->daplinks, name,
                                        probe::resetStepForChoice(right_comboBox4->currentIndex()), hz, &opened);
    data.setSampled(sampled);
    QString error;
    // A log that fails to open is thrown so that it takes the same cleanup path as a probe
    // failure.
    if (!log.open(MonitorLog::pathFor(QDateTime::currentSecsSinceEpoch()), data.logHeader(), &error))
      throw std::runtime_error(error.toStdString());
    daplink = c.daplink;
    left_plotwin->clearPlot();
    left_plotwin->setXFixed(true);
    connection = std::make_shared<probe::ThreadConnection>(c.dap, c.daplink, name, hz, enumerate_);
    if (thread) delete thread;  // the previous connection's thread has ended
    thread = new RevData(connection, sampled, monotonicMicros(), this);
    data.isclear = 1;
    data.isfirstDraw = 0;
    left_plotwin->resetMeasurement();
    // Direct, so the thread wakes the lifecycle itself without waiting for the GUI event loop.
    connect(thread, &RevData::signal, &lifecycle, &TabLifecycle::wake, Qt::DirectConnection);
    RevData* sampling = thread;
    // The captured pointer lets the check drop core states still queued from an earlier thread.
    connect(thread, &RevData::coreState, this, [this, sampling](int state) {
      if (thread == sampling && connectionOpen()) coreLabel->showState(state);
    });
    lifecycle.opened();
    lifecycle.run(std::make_unique<ThreadSource>(sampling, [sampling] { sampling->stop(); }));
  } catch (const std::exception& e) {
    if (opened) opened->close();
    const std::string text = probe::failureTextOf(e);
    showNotice(this, QMessageBox::Warning, text.empty() ? u("打开失败！") : QString::fromStdString(text));
    return;
  }
  // Reached only when every step above succeeded.
  setOpenControlsEnabled(false);
  left_plotwin->resetButtons(false);
  const QString skipped = data.skippedNotice();
  if (!skipped.isEmpty()) showNotice(this, QMessageBox::Warning, skipped);
}

void GlobalShow::closePath() {
  // Delivery is cancelled first, so no sweep is dealt between here and release.
  lifecycle.cancelDelivery();
  right_button8->setText(u(kStartDraw));
  coreLabel->clearState();
  setOpenControlsEnabled(true);
  left_plotwin->resetButtons(true);
  left_plotwin->setXFixed(false);
  lifecycle.close();  // release() once the thread has ended
}

void GlobalShow::release() {
  // Called with false, so a probe loss found in this last batch brings no notice or second close.
  dealSweeps(false);  // what the thread handed over before it ended; a last failure report is moot
  // After a reconnection the thread holds the probe that is open now.
  if (connection) {
    const std::shared_ptr<dap::Probe> current = connection->daplink();
    if (current) current->close();
  }
  if (daplink) daplink->close();
  log.close();
}

void GlobalShow::Deal_data() {
  dealSweeps(true);
}

void GlobalShow::dealSweeps(bool reportGone) {
  // dealing_ makes a nested call return at once; without a thread there is no queue to take.
  if (dealing_ || !thread) return;
  dealing_ = true;
  QElapsedTimer busy;
  busy.start();
  QByteArray lines;
  MonitorData::Cells cells;
  // takeAll empties the queue; the batch fills the log lines and the value cells.
  const MonitorData::Batch batch = data.dealBatch(thread->queue().takeAll(), &lines, &cells);
  sweepsTaken += batch.taken;
  sweepsStored += batch.stored;
  // The value cells change only when the batch asks for a refresh, and rowOf puts each sampled
  // variable back on its table row.
  if (batch.refresh) {
    for (int i = 0; i < data.count() && i < cells.hex.size(); ++i) {
      left_table->setItem(rowOf(i), 7, centred(cells.hex[i]));
      left_table->setItem(rowOf(i), 8, centred(cells.dec[i]));
    }
  }
  // Log lines are built either way but are written only while auto-save is ticked.
  if (right_check1->isChecked() && !lines.isEmpty()) log.append(lines);
  busyDeliveryNs += busy.nsecsElapsed();
  dealing_ = false;
  if (batch.probeGone && reportGone && connectionOpen()) {
    showNotice(this, QMessageBox::Question, u("设备已断开连接!"));
    // Checked again, since the tab can be closed while the notice is up.
    if (connectionOpen()) closePath();
  }
}

void GlobalShow::on_time_draw_timeout() {
  if (drawing_) return;
  drawing_ = true;
  QElapsedTimer busy;
  busy.start();
  left_plotwin->clearPlot();
  // The first tick after an open draws nothing and drops the oldest samples; later ticks draw each
  // painted curve over the chosen time window.
  if (data.isfirstDraw == 0) {
    data.isfirstDraw = 1;
    data.dropOldest();  // nothing is drawn in this tick
  } else {
    for (const Curve& c : curvesOf(data, rowOfSampled_, paint_vars))
      left_plotwin->addCurve(c.channel, data.timeWindow(c.channel, MaxDrawCount), QColor(c.colour), c.visible);
  }
  left_plotwin->finishRedraw();
  busyRedrawNs += busy.nsecsElapsed();
  drawing_ = false;
}

void GlobalShow::StartDraw() {
  if (!connectionOpen()) {
    showNotice(this, QMessageBox::Information, u("设备未打开！"));
    return;
  }
  // Toggles the redraw timer; the X axis is held fixed while drawing runs.
  if (right_button8->text() == u(kStartDraw)) {
    left_plotwin->setXFixed(true);
    time_draw.start();
    right_button8->setText(u(kPauseDraw));
  } else {
    left_plotwin->setXFixed(false);
    time_draw.stop();
    right_button8->setText(u(kStartDraw));
  }
}

void GlobalShow::ClearData() {
  // Nothing is cleared before an image's names have been read.
  if (chooser->Global_Variables.names.isEmpty()) return;
  data.clear();
  // Later samples are timed from the clear.
  if (thread) thread->start_time = monotonicMicros();
  left_plotwin->clearPlot();
  left_plotwin->resetMeasurement();
  left_plotwin->finishRedraw();
}

void GlobalShow::SaveData() {
  if (data.count() == 0) {
    showNotice(this, QMessageBox::Question, u("待保存数据为空！"));
    return;
  }
  xls::Workbook book;
  QString error;
  // The workbook is filled before the path is asked for, so an over-limit selection is refused
  // without a dialog.
  if (!fillGlobalWorkbook(book, data, &error)) {
    showNotice(this, QMessageBox::Warning, error);
    return;
  }
  const QString key = QStringLiteral("Path/global_save");
  const QString path = askSavePath(this, saveDialog_, key, QStringLiteral("*.xls;;*.xlsx"));
  if (path.isEmpty()) return;
  // The chosen path is remembered under the key for the next save dialog.
  common::settings::setValue(key, path);
  const bool saved = book.save(path, &error);
  showSaveResult(this, path, saved, error);
}

}  // namespace tarnvel::global
