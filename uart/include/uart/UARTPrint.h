// The UART print tab: opens a serial port, receives frames through RevData,
// keeps the values of ten channels with their time stamps, draws the selected
// channels in a WaveformView every 100 ms or shows each frame's payload as
// hexadecimal text, logs frames under ./loginfo/UART and exports them.
//
// The main window adds it as a tab; it reads right_button1's text ("打开串口"
// means closed) and calls OpenSer() to close an open port on exit (also
// through tarnvel::widgets::ConnectionTab).
#pragma once

#include <QMap>
#include <QPointer>
#include <QSerialPortInfo>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>

#include "uart/ChannelData.h"
#include "uart/FrameDecoder.h"
#include "widgets/HandOver.h"
#include "widgets/ConnectionTab.h"
#include "widgets/SaveDialog.h"
#include "widgets/WidgetsFwd.h"

class QSerialPort;
class QTextBrowser;
class QGridLayout;

namespace tarnvel::plot {
class WaveformView;
}

namespace tarnvel::uart {

class RevData;

class UARTPrint : public QWidget, public tarnvel::widgets::LifecycleTab {
  Q_OBJECT

 public:
  explicit UARTPrint(QWidget* parent = nullptr);
  ~UARTPrint() override;

  // --- controls ---
  widgets::universal_module::MyLabel1* right_label0;
  widgets::universal_module::MyComboBox* right_comboBox1;  // ports
  widgets::mycombobox::ComboCheckBox* right_comboBox7;     // channels
  widgets::universal_module::MyComboBox1 *right_comboBox2, *right_comboBox3, *right_comboBox4, *right_comboBox5;
  widgets::universal_module::MyComboBox1 *right_comboBox6, *right_comboBox8, *right_comboBox9;
  widgets::universal_module::MyButton *right_button1, *right_button2, *right_button3, *right_button4;
  widgets::universal_module::MyButton *right_button5, *right_button6;
  widgets::universal_module::MyCheckBox* right_checkBox2;
  plot::WaveformView* left_plotwin;
  QTextBrowser* left_textBrowser;

  // --- data (channel lists keyed "drawdata"/"timedata" + channel number) ---
  ChannelData data;
  QMap<QString, QVector<double>>& data_sum_1 = data.data_sum_1;
  QMap<QString, QVector<double>>& time_sum = data.time_sum;
  QVector<int> CheckTermianl{0};
  QVector<QColor> pensum;
  double MaxDrawCount = 20;
  const QVector<double> timelist{5, 20, 60, 120};
  int& MaxSaveCount = data.MaxSaveCount;
  QPointer<RevData> thread;
  QSerialPort* ser = nullptr;
  int64_t start_time = 0;
  QString savepath;
  QList<QSerialPortInfo> port_list_info;
  QStringList port_list;  // device names (or paths) in the order of the port list box
  int is_draw_over = 1;
  int& isfirstdraw = data.isfirstdraw;
  bool& is_clear = data.is_clear;

  // Values of channel `ch` (0 to 9) as one list per channel, channel 0 first.
  QVector<QVector<double>> channelValues() const;

 public slots:
  void get_port();
  void OpenSer();
  void Deal_data(QVector<tarnvel::uart::Frame> frames);
  void on_time_draw_timeout();
  void ChangeShow();
  void Clear();
  void ChangeType();
  void ChangeShowTerminals(const QStringList& selected);
  void SetMaxCount();
  void SaveData();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void openClose() override { OpenSer(); }

 private:
  bool waveformDisplay() const;
  void InitState();
  void setPortControlsEnabled(bool enabled);
  bool openPort();
  void closePort();
  // The receive thread has ended: the last frames, the port closed, a failure reported.
  void release();
  // Takes the frames handed over since the last batch (Deal_data).
  void takeFrames();
  QString chooseSavePath(const QString& key, const QString& filter);

  QGridLayout* grid_ = nullptr;
  // The receive thread's reads on their way to Deal_data, one hand-over per opening.
  using FrameHandOver = tarnvel::widgets::HandOver<QVector<Frame>>;
  std::shared_ptr<FrameHandOver> frames_;
};

}  // namespace tarnvel::uart
