// The SWD print tab: connects to the target through a CMSIS-DAP probe, finds
// the print control block, and shows the firmware's 16 print terminals as
// waveforms (values over their index) or as coloured text, with an automatic
// log under ./loginfo/SWD and the exports of the "保存" button.
//
// The main window reads right_button1's text ("打开连接" means closed) and calls
// OpenDevice() to close an open connection on exit (also through
// tarnvel::widgets::ConnectionTab).
#pragma once

#include <QColor>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>

#include "probe/Connection.h"
#include "probe/ThreadConnection.h"
#include "swd/TerminalData.h"
#include "swd/TerminalDecoder.h"
#include "widgets/ConnectionTab.h"
#include "widgets/HandOver.h"
#include "widgets/SaveDialog.h"
#include "widgets/WidgetsFwd.h"

class QLabel;
class QThread;
class QTabWidget;
class QTextBrowser;

namespace tarnvel::plot {
class WaveformView;
}
namespace tarnvel::probe {
class ProbeBox;
class CoreStateLabel;
}

namespace tarnvel::swd {

class RevData;
class SearchThread;

// Shown when "打开连接" is pressed while the previous connection's threads still end.
inline constexpr char kOpenPendingText[] = "提示:正在关闭上一次连接,完成后自动打开...";

class SWDPrint : public QWidget, public tarnvel::widgets::LifecycleTab {
  Q_OBJECT

 public:
  // `enumerate` lists the probes (USB and the network probes of config.ini
  // unless a test supplies its own).
  explicit SWDPrint(QWidget* parent = nullptr, probe::Enumerator enumerate = probe::defaultEnumerator());
  ~SWDPrint() override;

  // --- controls ---
  widgets::universal_module::MyLabel1* right_label6;
  widgets::universal_module::MyComboBox* right_comboBox1;   // probes
  widgets::mycombobox::ComboCheckBox* right_comboBox4;      // terminals
  widgets::universal_module::MyComboBox1* right_comboBox2;  // display mode
  widgets::universal_module::MyComboBox1* right_comboBox3;  // SWD clock
  widgets::universal_module::MyComboBox1* right_comboBox5;  // display count
  widgets::universal_module::MyButton *right_button1, *right_button2, *right_button3, *right_button4;
  widgets::universal_module::MyButton *right_button5, *right_button6;
  widgets::universal_module::MyCheckBox* right_check1;
  QLabel* right_label7;  // status line
  tarnvel::plot::WaveformView* left_plotwin;
  QTabWidget* left_tabWidget;
  QTextBrowser* left_textBrowserSum;
  QVector<QTextBrowser*> left_textBrowsers;  // one per terminal, shown when selected
  probe::ProbeBox* daplinkBox;
  probe::CoreStateLabel* coreLabel;  // the core's state while receiving

  // --- data ---
  QVector<QColor> colorList;   // 17: terminals, then untagged
  QVector<int> CheckTermianl;  // selected terminals, ascending
  int MaxDrawCount = 1000;
  // The received data, per terminal and untagged (swd/TerminalData.h).
  TerminalData kept;
  QString default_address;
  uint32_t aUpAddr = 0;
  QString savepath;
  int RTTDrawOver = 1;

  // Time the GUI thread spent in deliveries and redraws, and the number of
  // deliveries, since construction (for the benchmark).
  qint64 busyDeliveryNs = 0, busyRedrawNs = 0;
  qint64 deliveryCount = 0;

  std::shared_ptr<dap::Probe> daplink;
  std::shared_ptr<probe::Core> dap;
  // What the search and receive threads read through, reconnected in place.
  std::shared_ptr<probe::ThreadConnection> connection;
  QPointer<SearchThread> thread_search;
  QPointer<RevData> thread;

 public slots:
  void OpenDevice();
  void search_success(QVariantList result);
  void search_fail(QString message);
  void Deal_data(QVariantList data);
  void on_time_draw_timeout();
  void ChangeShow(int index);
  void ClearData();
  void ChangeShowTerminals(const QStringList& selected);
  void TabChanged(int index);
  void SaveData();

 protected:
  void openClose() override { OpenDevice(); }

 private:
  void initSetting();
  void InitState();
  bool waveformDisplay() const;
  void closePath();
  void closeProbe(const std::shared_ptr<dap::Probe>& probe);
  // The probes of the receive thread and of the connection (after the threads have ended).
  void closeProbes();
  // The result of a search that a close or a newer connection overtook.
  void dropLate(const std::shared_ptr<dap::Probe>& searched);
  // The connection's threads have all ended: the last passes, the probe closed.
  void release();
  // Takes the passes handed over since the last batch, in order.
  void takePasses();
  void deliver(const QVariantList& data, DisplayMode mode);
  void fileDelivery(const QVariantList& data, DisplayMode mode);
  void redrawData();
  QString chooseSavePath(const QString& key, const QString& filter);

  probe::Enumerator enumerate_;
  // The receive thread's passes (and its last word) on their way to the GUI
  // thread, one hand-over per connection.
  struct Pass {
    DisplayMode mode;
    QVariantList data;
  };
  using PassHandOver = tarnvel::widgets::HandOver<Pass>;
  std::shared_ptr<PassHandOver> passes_;
};

}  // namespace tarnvel::swd

// The main window names the tab without its namespace.
using tarnvel::swd::SWDPrint;
