// tarnvel-global-screenshot OUT.png IMAGE [SECONDS]
//
// The global monitor as `make run` lets a user try it: the simulated probe on
// loopback (real exchange latency) running the demo firmware IMAGE on the
// emulated core, the image chosen through "ELF文件", some of its globals
// picked in the selection dialog, the connection opened, drawing started and
// g_gain written from its write cell; after SECONDS (default 8) a picture of
// the tab is saved. Used for the README.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>

#include "dap/Probe.h"
#include "dapsim/EmulatedCore.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"
#include "global/GlobalShow.h"
#include "global/ImageChooser.h"
#include "probe/ProbeBox.h"
#include "widgets/MessageBox.h"
#include "widgets/EventPump.h"
#include "widgets/universal_module.h"

using namespace tarnvel;

// Drives the real tab through the same steps a user would take, against a simulated probe and
// emulated firmware. Any failure prints to stderr and returns 1. Bad arguments return 2.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarnvel-global-screenshot OUT.png IMAGE [SECONDS]\n");
    return 2;
  }
  // Both paths are made absolute before the working directory moves into the temporary folder, so
  // relative arguments still point where the caller meant.
  const QString out = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  const QString image = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 8;
  // The tab's files, such as those under loginfo/Global, land in this folder and are deleted with
  // it when main returns.
  QTemporaryDir dir;
  QDir::setCurrent(dir.path());
  QDir().mkpath("loginfo/Global");
  // Records the texts of message boxes, so a failed connection can be reported on stderr instead
  // of blocking on a dialog.
  tarnvel::widgets::MessageRecorder boxes;

  dapsim::SimProbe sim(dapsim::ProbeModel::highSpeedBulk());
  dapsim::ServerOptions options;
  // Port 0 leaves the choice of port to the server; the port actually used is read back through
  // server.port() when building hostPort.
  options.port = 0;
  options.realTime = true;
  dapsim::Server server(sim, options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  dapsim::EmulatedCore::Options core;
  core.realTime = true;
  // The core runs the image against sim.target(), so the probe served on loopback reads and writes
  // the running firmware's memory.
  std::unique_ptr<dapsim::EmulatedCore> firmware =
      dapsim::EmulatedCore::create(sim.target(), image.toStdString(), core, &error);
  if (!firmware) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  firmware->start();
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());

  global::GlobalShow tab(nullptr, [&] { return dap::ProbeList{dap::makeNetworkProbe(hostPort, "Tarnvel Simulated CMSIS-DAP")}; });
  tab.resize(1500, 860);
  tab.show();
  // Replacing openFile lets ChooseAxf skip the file dialog and take IMAGE directly; parsing ends
  // with the finished signal, waited for below for at most 60 s.
  tab.chooser->openFile = [&](QWidget*, const QString&, const QString&, const QString&) { return image; };
  bool parsed = false;
  QObject::connect(tab.chooser, &tarnvel::global::ImageChooser::finished, [&] { parsed = true; });
  tab.chooser->ChooseAxf();
  QElapsedTimer wait;
  wait.start();
  while (!parsed && wait.elapsed() < 60000) tarnvel::widgets::pumpEvents(20);
  // A null dialog means the image was not parsed in time or could not be read.
  tarnvel::global::Variable* dialog = tab.chooser->dialog();
  if (!dialog) {
    std::fprintf(stderr, "the demo image was not read\n");
    return 1;
  }
  // Each name carries " [" so that only that global matches, not a longer name that begins with
  // it.
  for (const auto& entry : dialog->itemdic) {
    const QString text = entry.value(1).toString();
    for (const char* name : {"g_sine [", "g_i16 [", "g_scaled [", "g_error [", "g_setpoint [", "g_gain [", "g_u8 ["})
      if (text.startsWith(QLatin1String(name))) tarnvel::global::Variable::itemOf(entry)->setCheckState(1, Qt::Checked);
  }
  // Confirming the selection fills left_table with one row per checked global.
  dialog->SelectOK();
  dialog->hide();
  const int rows = tab.left_table->rowCount();
  // Clicking toggles each row's two checkboxes in column 1 and column 0, so this assumes both
  // start unchecked.
  for (int r = 0; r < rows; ++r) {
    qobject_cast<QCheckBox*>(tab.left_table->cellWidget(r, 1))->click();
    qobject_cast<QCheckBox*>(tab.left_table->cellWidget(r, 0))->click();
  }
  tab.right_comboBox2->setCurrentIndex(0);  // 5 s
  // Detection asks the list function given to the tab, which offers only the network probe at
  // hostPort.
  tab.daplinkBox->detect_daplink();
  tab.OpenDevice();
  // On failure, the texts of every message box shown so far are printed joined by ";".
  if (!tab.connectionOpen()) {
    std::fprintf(stderr, "no connection: %s\n", boxes.texts().join(";").toLocal8Bit().data());
    return 1;
  }
  tab.StartDraw();
  // The run is split into two equal waits, so the picture shows the plot both before and after
  // g_gain changes.
  tarnvel::widgets::pumpEvents(seconds * 500);
  for (int r = 0; r < rows; ++r) {
    // The name cell holds the name followed by a space, and only that exact text matches.
    if (tab.left_table->item(r, 2)->text() != "g_gain ") continue;
    // Column 9 holds the write cell; send_data writes its text, here 4, to the target.
    auto* cell = qobject_cast<widgets::universal_module::MyLineEdit*>(tab.left_table->cellWidget(r, 9));
    cell->setText("4");
    cell->send_data();
  }
  tarnvel::widgets::pumpEvents(seconds * 500);
  // The picture is taken while the connection is still open. QPixmap::save picks the format from
  // the file suffix.
  const bool saved = tab.grab().save(out);
  tab.OpenDevice();
  // The emulated core is stopped before returning, whether or not the save worked.
  firmware->stop();
  if (!saved) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
