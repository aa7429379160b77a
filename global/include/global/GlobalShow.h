// The global monitor tab: choose an image and its variables, open an SWD
// connection, watch the sampled variables in the table and the plot, write
// typed values into target memory, log and save the samples.
//
// The main window reads right_button5's text ("打开连接" means closed) and calls
// OpenDevice() to close an open connection on exit (also through
// tarnvel::widgets::ConnectionTab).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QWidget>
#include <memory>

#include "global/MonitorData.h"
#include "global/MonitorLog.h"
#include "global/Variable.h"
#include "global/MonitorRow.h"
#include "probe/Connection.h"
#include "probe/ThreadConnection.h"
#include "widgets/ConnectionTab.h"
#include "widgets/SaveDialog.h"
#include "widgets/WidgetsFwd.h"

class QLineEdit;
class QSplitter;
class QTableWidget;

namespace tarnvel::plot {
class WaveformView;
}
namespace tarnvel::probe {
class ProbeBox;
class CoreStateLabel;
}

namespace tarnvel::global {

class ImageChooser;
class RevData;

class GlobalShow : public QWidget, public tarnvel::widgets::LifecycleTab {
  Q_OBJECT

 public:
  explicit GlobalShow(QWidget* parent = nullptr, probe::Enumerator enumerate = probe::defaultEnumerator());
  ~GlobalShow() override;

  // --- controls ---
  widgets::universal_module::MyLabel1* right_label1;
  widgets::universal_module::MyButton* right_button1;       // "ELF文件"
  QLineEdit* right_lineEdit1;                      // the image's path
  widgets::universal_module::MyComboBox* right_comboBox1;   // probes
  widgets::universal_module::MyComboBox1* right_comboBox3;  // SWD clock
  widgets::universal_module::MyComboBox1* right_comboBox2;  // display window
  widgets::universal_module::MyComboBox1* right_comboBox4;  // reset
  widgets::universal_module::MyButton *right_button2, *right_button3;  // cursor, measurement
  widgets::universal_module::MyButton *right_button4, *right_button7;  // colour, "保存"
  widgets::universal_module::MyButton *right_button5, *right_button6;  // open/close, clear
  widgets::universal_module::MyButton* right_button8;                  // draw
  widgets::universal_module::MyCheckBox* right_check1;                 // "自动保存"
  widgets::universal_module::MyButton* right_button9;                  // "全局变量"
  QSplitter* LeftWidget;
  tarnvel::plot::WaveformView* left_plotwin;
  QTableWidget* left_table;
  probe::ProbeBox* daplinkBox;
  probe::CoreStateLabel* coreLabel;  // the core's state while connected
  ImageChooser* chooser;

  // --- data ---
  static const QStringList colorlist;
  static const QList<int> timelist;
  QList<MonitorRow> Global_Variables_Checked_Init;
  QList<bool> checked_vars, paint_vars;
  QList<QVariantList> CheckedValues;
  int MaxDrawCount = 20;
  MonitorData data;  // the sampled variables, their lists, flags and sweep counter
  std::shared_ptr<dap::Probe> daplink;
  std::shared_ptr<probe::ThreadConnection> connection;
  QPointer<RevData> thread;
  MonitorLog log;

  // For the benchmark: GUI time spent on sweeps and redraws, sweeps taken and stored.
  qint64 busyDeliveryNs = 0, busyRedrawNs = 0;
  quint64 sweepsTaken = 0, sweepsStored = 0;

  // The table row of sampled variable i.
  int rowOf(int i) const;

 public slots:
  void widget_close(const QList<QVariantList>& entries);
  void change_states();
  void change_states_paint();
  void write_data(QPair<quint32, QByteArray> data);
  void OpenDevice();
  void StartDraw();
  void ClearData();
  void SaveData();
  void Deal_data();
  void on_time_draw_timeout();

 protected:
  void openClose() override { OpenDevice(); }

 private:
  void init_ui();
  void closePath();
  // The sampling thread has ended: the last sweeps, the probe, the log.
  void release();
  // Takes the pending sweeps; `reportGone`: a failure report shows the
  // disconnection message and closes the connection.
  void dealSweeps(bool reportGone);
  void setOpenControlsEnabled(bool enabled);

  probe::Enumerator enumerate_;
  QList<int> rowOfSampled_;
  bool drawing_ = false;  // the busy flag of the redraw
  bool dealing_ = false;  // a batch is being taken (a message box may nest the event loop)
};

}  // namespace tarnvel::global
