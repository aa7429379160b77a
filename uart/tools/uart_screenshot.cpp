// tarnvel-uart-screenshot OUT.png [SECONDS]
//
// Starts the simulated device (tarnvel-uartsim, beside this program), opens it
// through a UART print tab with all ten channels drawn, lets it run for
// SECONDS (default 6) and saves a picture of the tab. Used for the README.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "common/Settings.h"
#include "uart/UARTPrint.h"
#include "widgets/MessageBox.h"
#include "widgets/MyComboBox.h"
#include "widgets/EventPump.h"
#include "widgets/universal_module.h"

// Runs from a fresh temporary working directory. It starts the simulator there and waits up to 5 s
// for its link to appear. Message boxes are turned into stderr lines, and the link is registered
// as an extra serial port. The tab is configured, opened, pumped, closed and then grabbed. Exit
// code 1 means the simulator did not start, the connection did not open or the save failed; 2
// means a missing argument.
int main(int argc, char** argv) {
  // Set before QApplication is built, so it runs without a display, while an explicit platform
  // choice is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarnvel-uart-screenshot OUT.png [SECONDS]\n");
    return 2;
  }
  // Resolved before the working directory changes, so a relative OUT refers to the caller's
  // directory.
  const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  // std::atoi gives 0 for non-numeric text, which leaves no time for the channels to fill.
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 6;

  QTemporaryDir dir;
  // Relative paths, such as loginfo/UART, now land in the temporary directory, which is removed
  // when dir goes out of scope.
  QDir::setCurrent(dir.path());
  QDir().mkpath("loginfo/UART");
  const QString link = dir.filePath("ttyTARNVEL0");
  QProcess sim;
  sim.start(QCoreApplication::applicationDirPath() + "/tarnvel-uartsim",
            {link, "--type", "Int16", "--rate", "200"});
  if (!sim.waitForStarted(5000)) return 1;
  QElapsedTimer t;
  t.start();
  while (!QFileInfo::exists(link) && t.elapsed() < 5000) QThread::msleep(10);

  // Each message is answered Ok at once, so no modal box blocks the offscreen run.
  tarnvel::widgets::setMessageHook([](const tarnvel::widgets::MessageRequest& r) {
    std::fprintf(stderr, "message: %s\n", r.text.toLocal8Bit().constData());
    return QMessageBox::Ok;
  });
  // Stored before the tab is built and get_port runs, so port_list contains the link and indexOf
  // finds it.
  tarnvel::common::settings::setValue("Serial/extra_ports", link);
  tarnvel::uart::UARTPrint tab;
  tab.resize(1280, 720);
  tab.show();
  tab.get_port();
  tab.right_comboBox1->setCurrentIndex(tab.port_list.indexOf(link));
  tab.right_comboBox1->ResetCursor();
  tab.right_comboBox9->setCurrentText("Int16");
  tab.right_comboBox8->setCurrentIndex(0);              // 5 s window
  tab.right_comboBox7->qCheckBox[0]->setChecked(true);  // all channels
  tab.OpenSer();
  if (!tab.connectionOpen()) return 1;
  tarnvel::widgets::pumpEvents(seconds * 1000);
  // The second call to the open/close handler closes the connection; the short pump lets that
  // settle before the grab.
  tab.OpenSer();
  tarnvel::widgets::pumpEvents(300);
  const bool saved = tab.grab().save(out);
  // SIGTERM makes the simulator leave its loop, remove the link and close the pty.
  sim.terminate();
  sim.waitForFinished(3000);
  std::printf("%s %s\n", saved ? "saved" : "could not save", out.toLocal8Bit().constData());
  return saved ? 0 : 1;
}
