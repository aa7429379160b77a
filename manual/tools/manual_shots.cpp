// tarnvel-manual-shots OUTDIR [SECONDS [DEMODIR [COUNTERS]]]
//
// Pictures for the user manual, taken from the real main window on the
// offscreen platform: starts the simulated serial device and the simulated
// CMSIS-DAP probe (both beside this program), points a scratch run folder's
// config.ini at them, and captures every tab of the main window as
// OUTDIR/tab<N>.png after letting it run for SECONDS (default 3). Tabs this
// program knows how to operate are shown in use; any other tab is captured as
// it comes up. The print tab also gives OUTDIR/tab2-text.png, its text display,
// and the global monitor OUTDIR/tab3-dialog.png, its variable selection dialog.
// OUTDIR/window.png is the window as it comes up, and OUTDIR/tabbar.txt the
// line (pixels from the top) where the tab bar ends in every picture.
// DEMODIR holds the demo image: a probe that can run firmware on an emulated
// core runs DEMODIR/tarnvel_demo.elf, which the global monitor then reads;
// otherwise the probe runs its built-in firmware models, and the monitor
// reads COUNTERS (counters.elf, the image of the "counters" model's globals).
// The whole run is bounded: it gives up after two minutes.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTabBar>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/MainUi.h"
#include "common/Settings.h"
#include "global/ImageChooser.h"
#include "global/Variable.h"
#include "probe/ProbeBox.h"
#include "swd/SWDPrint.h"
#include "uart/UARTPrint.h"
#include "widgets/ConnectionTab.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/EventPump.h"
#include "widgets/universal_module.h"

using namespace tarnvel;

namespace {

bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    tarnvel::widgets::pumpEvents(20);
  }
  return true;
}

int freePort() {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 4441;
}

struct Stand_ins {
  QProcess uart, probe;
  QString link;
  int port = 0;
  ~Stand_ins() {
    for (QProcess* p : {&uart, &probe}) {
      p->terminate();
      if (!p->waitForFinished(3000)) p->kill();
    }
  }
};

bool probeRunsImages(const QString& dapsim) {
  QProcess help;
  help.setProcessChannelMode(QProcess::MergedChannels);
  help.start(dapsim, {"--help"});
  if (!help.waitForFinished(5000)) {
    help.kill();
    help.waitForFinished(1000);
    return false;
  }
  return help.readAll().contains("--firmware");
}

// Starts both stand-ins; returns the image whose globals the probe's target keeps.
bool startStandIns(Stand_ins& s, const QString& dir, const QString& demoDir, const QString& counters,
                   QString* monitorImage) {
  const QString bin = QCoreApplication::applicationDirPath();
  s.link = QDir(dir).filePath(QStringLiteral("ttyTARNVEL0"));
  s.uart.start(bin + "/tarnvel-uartsim", {s.link, "--type", "Int16", "--rate", "200"});
  s.port = freePort();
  QStringList args{"--model", "bulk", "--real-time", "--port", QString::number(s.port)};
  const QString firmware = QDir(demoDir).filePath(QStringLiteral("tarnvel_demo.elf"));
  if (!demoDir.isEmpty() && QFileInfo::exists(firmware) && probeRunsImages(bin + "/tarnvel-dapsim")) {
    // At a clock the emulator keeps here, so the pictures' time axes are real.
    args << "--firmware" << firmware << "--core-mhz"
         << "auto";
    *monitorImage = firmware;
  } else {
    args << "--scenario"
         << "print_demo"
         << "--scenario"
         << "counters";
    if (!counters.isEmpty() && QFileInfo::exists(counters)) *monitorImage = counters;
  }
  s.probe.start(bin + "/tarnvel-dapsim", args);
  if (!s.uart.waitForStarted(5000) || !s.probe.waitForStarted(5000)) return false;
  return waitUntil([&] { return QFileInfo::exists(s.link); }, 5000);
}

bool showUart(tarnvel::uart::UARTPrint* tab, const Stand_ins& s, int seconds) {
  tab->get_port();
  tab->right_comboBox1->setCurrentIndex(tab->port_list.indexOf(s.link));
  tab->right_comboBox1->ResetCursor();
  tab->right_comboBox9->setCurrentText(QStringLiteral("Int16"));
  tab->right_comboBox8->setCurrentIndex(0);              // 5 s window
  tab->right_comboBox7->qCheckBox[0]->setChecked(true);  // all channels
  tab->OpenSer();
  if (!tab->connectionOpen()) return false;
  tarnvel::widgets::pumpEvents(seconds * 1000);
  return true;
}

// Ticks terminals first..last in the terminal box (row 0 selects all).
void tickTerminals(swd::SWDPrint* tab, int first, int last) {
  for (int t = first; t <= last; ++t) tab->right_comboBox4->qCheckBox[t + 1]->setChecked(true);
}

bool openSwd(swd::SWDPrint* tab) {
  auto* box = tab->findChild<probe::ProbeBox*>();
  if (!box) return false;
  box->detect_daplink();
  const int index = tab->right_comboBox1->findText(QStringLiteral("Simulated"), Qt::MatchContains);
  if (index < 0) return false;
  tab->right_comboBox1->setCurrentIndex(index);
  tickTerminals(tab, 0, 3);  // the demo firmware's numbers
  tab->OpenDevice();
  return tab->connectionOpen();
}

QAbstractButton* buttonNamed(QWidget* tab, const QString& text) {
  for (auto* b : tab->findChildren<QAbstractButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The global monitor, operated through its texts and its image chooser: the
// demo image chosen, a few of its globals ticked in the selection dialog,
// sampled and drawn from the simulated probe.
// The selection dialog, with those globals ticked, is saved to `dialogFile`.
bool showGlobal(QWidget* tab, const QString& image, int seconds, const QString& dialogFile) {
  auto* chooser = tab->findChild<tarnvel::global::ImageChooser*>();
  if (!chooser || image.isEmpty()) return false;
  chooser->openFile = [image](QWidget*, const QString&, const QString&, const QString&) { return image; };
  bool chosen = false;
  QObject::connect(chooser, &tarnvel::global::ImageChooser::finished, [&] { chosen = true; });
  chooser->ChooseAxf();
  if (!waitUntil([&] { return chosen; }, 30000) || !chooser->dialog() || !chooser->dialog()->tree)
    return false;
  // Two sines of the demo firmware (the second scaled by its writable gain),
  // or the curves of the firmware models' image.
  const QStringList wanted{"g_sine", "g_scaled", "sine", "wave"};
  for (QTreeWidgetItemIterator it(chooser->dialog()->tree); *it; ++it) {
    const QString name = (*it)->text(0).section(QLatin1Char(' '), 0, 0);
    if (wanted.contains(name) && (*it)->data(1, Qt::CheckStateRole).isValid())
      (*it)->setCheckState(1, Qt::Checked);
  }
  QWidget* dialog = chooser->dialog();
  dialog->resize(900, 560);
  dialog->show();
  tarnvel::widgets::pumpEvents(300);
  const bool saved = dialog->grab().save(dialogFile);
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(dialogFile));
  chooser->dialog()->SelectOK();
  tarnvel::widgets::pumpEvents(300);
  if (auto* table = tab->findChild<QTableWidget*>()) {
    for (int row = 0; row < table->rowCount(); ++row)
      for (int column : {0, 1})
        if (QWidget* cell = table->cellWidget(row, column)) {
          auto* box =
              qobject_cast<QCheckBox*>(cell) ? qobject_cast<QCheckBox*>(cell) : cell->findChild<QCheckBox*>();
          if (box && !box->isChecked()) box->click();
        }
  }
  for (auto* box : tab->findChildren<QComboBox*>())
    if (box->count() > 0 && box->itemText(0) == QStringLiteral("5s")) box->setCurrentIndex(0);  // 显示时长
  auto* probes = tab->findChild<probe::ProbeBox*>();
  if (!probes) return false;
  probes->detect_daplink();
  probes->box()->setCurrentIndex(probes->box()->findText(QStringLiteral("Simulated"), Qt::MatchContains));
  QAbstractButton* open = buttonNamed(tab, QStringLiteral("打开连接"));
  if (!open) return false;
  open->click();
  if (!waitUntil([&] { return open->text() == QStringLiteral("关闭连接"); }, 5000)) return false;
  if (QAbstractButton* draw = buttonNamed(tab, QStringLiteral("开始绘图"))) draw->click();
  tarnvel::widgets::pumpEvents(seconds * 1000);
  return true;
}

bool save(QWidget* window, const QString& path) {
  tarnvel::widgets::pumpEvents(200);
  const bool ok = window->grab().save(path);
  std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnvel-manual-shots OUTDIR [SECONDS [DEMODIR [COUNTERS]]]\n");
    return 2;
  }
  const QDir out(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!QDir().mkpath(out.path())) return 1;
  QTimer::singleShot(120000, [] {
    std::fprintf(stderr, "tarnvel-manual-shots: gave up after two minutes\n");
    std::_Exit(1);
  });

  QTemporaryDir run;
  QDir::setCurrent(run.path());
  Stand_ins standIns;
  const QString demoDir =
      argc > 3 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
  const QString counters = argc > 4 ? QFileInfo(QString::fromLocal8Bit(argv[4])).absoluteFilePath() : QString();
  QString image;
  if (!startStandIns(standIns, run.path(), demoDir, counters, &image)) {
    std::fprintf(stderr, "the simulated devices did not start\n");
    return 1;
  }
  tarnvel::common::settings::setValue(QStringLiteral("Serial/extra_ports"), standIns.link);
  tarnvel::common::settings::setValue(QStringLiteral("Probe/network_probes"),
                              QStringLiteral("127.0.0.1:%1").arg(standIns.port));
  tarnvel::widgets::setMessageHook([](const tarnvel::widgets::MessageRequest& r) {
    std::fprintf(stderr, "message: %s\n", qPrintable(r.text));
    return QMessageBox::Ok;
  });

  // Boxes that the tabs open modally without the message hook would wait for
  // a click for ever: log and close them.
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
      box->done(QMessageBox::Ok);
    }
  });
  boxes.start(200);

  app::MainUi window;
  window.resize(1280, 800);
  window.show();
  // The window as it comes up, and where its tab bar ends: the README's
  // pictures are these, and its test compares the strip above that line.
  bool ok = save(&window, out.filePath(QStringLiteral("window.png")));
  {
    QFile bar(out.filePath(QStringLiteral("tabbar.txt")));
    const QWidget* tabs = window.tab_Widget->tabBar();
    ok = bar.open(QIODevice::WriteOnly) &&
         bar.write(QByteArray::number(tabs->mapTo(&window, QPoint(0, tabs->height())).y()) + '\n') > 0 && ok;
  }
  for (int i = 0; i < window.tab_Widget->count(); ++i) {
    window.tab_Widget->setCurrentIndex(i);
    QWidget* tab = window.tab_Widget->widget(i);
    const QString file = out.filePath(QStringLiteral("tab%1.png").arg(i + 1));
    if (auto* uart = qobject_cast<tarnvel::uart::UARTPrint*>(tab)) {
      if (!showUart(uart, standIns, seconds)) {
        std::fprintf(stderr, "the UART print tab did not open the simulated device\n");
        ok = false;
      }
      ok = save(&window, file) && ok;
    } else if (auto* swd = qobject_cast<swd::SWDPrint*>(tab)) {
      if (!openSwd(swd) || !waitUntil([&] { return swd->kept.SignalDataListTerminals[0].size() > 200; }, 10000)) {
        std::fprintf(stderr, "the SWD print tab did not reach the simulated probe\n");
        ok = false;
      }
      tarnvel::widgets::pumpEvents(seconds * 1000);
      ok = save(&window, file) && ok;
      tickTerminals(swd, 4, 6);                  // and its status texts
      swd->right_comboBox2->setCurrentIndex(1);  // 数据显示: coloured text per terminal
      tarnvel::widgets::pumpEvents(seconds * 1000);
      ok = save(&window, out.filePath(QStringLiteral("tab%1-text.png").arg(i + 1))) && ok;
      // One tab holds the simulated probe at a time, as with a real one.
      swd->closeConnection();
      waitUntil([&] { return swd->right_button1->isEnabled(); }, 5000);
    } else {
      // Another tab, such as the global monitor: operated where it has an
      // image chooser, else captured as it comes up. Either way its picture
      // is taken; only the print tabs must work for the build to go on.
      if (!showGlobal(tab, image, seconds, out.filePath(QStringLiteral("tab%1-dialog.png").arg(i + 1)))) {
        std::fprintf(stderr, "tab %s: captured as it comes up\n", qPrintable(window.tab_Widget->tabText(i)));
        tarnvel::widgets::pumpEvents(500);
      }
      ok = save(&window, file) && ok;
    }
  }
  for (int i = 0; i < window.tab_Widget->count(); ++i) {
    auto* tab = dynamic_cast<tarnvel::widgets::ConnectionTab*>(window.tab_Widget->widget(i));
    if (tab && tab->connectionOpen()) tab->closeConnection();
  }
  tarnvel::widgets::pumpEvents(500);
  return ok ? 0 : 1;
}
