// tarnvel-probe as a script uses it, against the simulator's TCP server.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"

using namespace tarnvel;

namespace {

// exitCode is -1 when the tool did not exit normally, so a crash or kill can never pass as exit
// code 0 or as a usage error.
struct ToolRun {
  int exitCode;
  QString out, err;
};

// An empty workDir leaves the working directory inherited, so only the runs that pass the
// temporary directory see its config.ini.
ToolRun runProbeTool(const QStringList& args, const QString& workDir = QString()) {
  QProcess p;
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.start(TARNVEL_PROBE_PATH, args);
  p.waitForFinished(30000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(ProbeTool, ListReadWriteAndFailures) {
  dapsim::SimProbe sim;
  dapsim::ServerOptions options;
  // Port 0 lets the server pick a free port, which server.port() then reports for the address
  // string.
  options.port = 0;
  dapsim::Server server(sim, options);
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const QString address = QString("127.0.0.1:%1").arg(server.port());

  // The probe list comes from config.ini in the working directory.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile ini(dir.filePath("config.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(QString("[Probe]\nnetwork_probes=\"127.0.0.1:1, %1\"\n").arg(address).toUtf8());
  ini.close();
  ToolRun r = runProbeTool({"list"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, QString("Tarnvel Simulated CMSIS-DAP\ttcp:%1\n").arg(address));

  // Three bytes at an odd address: the dump from 0x20000000 shows them at offsets 1 to 3, with the
  // zero bytes on both sides untouched.
  r = runProbeTool({"--probe", address, "write", "0x20000001", "de ad be"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(sim.target().dump(0x20000000, 5), (std::vector<uint8_t>{0, 0xDE, 0xAD, 0xBE, 0}));

  // "0x1234" is taken as the byte sequence 0x12, 0x34 in that order, not as a little-endian word.
  r = runProbeTool({"--probe", address, "write", "0x20000008", "0x1234"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(sim.target().dump(0x20000008, 2), (std::vector<uint8_t>{0x12, 0x34}));

  // 18 bytes at 16 per line: the second line starts at 0x20000010 and holds the last two bytes.
  r = runProbeTool({"--probe", address, "read", "0x20000000", "18"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith("20000000: 00 DE AD BE 00")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("\n20000010: 00 00")) << r.out.toStdString();

  r = runProbeTool({"--probe", address, "--clock", "10000000", "bench", "4096", "0x20000100"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains(" x 4096 bytes in ") && r.out.endsWith(" KB/s\n")) << r.out.toStdString();
  // The --clock option reaches the simulator as its SWD clock.
  EXPECT_EQ(sim.swdClock(), 10000000u);

  r = runProbeTool({"--probe", address, "read", "0x60000000", "4"});
  EXPECT_EQ(r.exitCode, 1);
  // The fault text spans the whole request: 0x60000000 plus 4 bytes ends at 0x60000003.
  EXPECT_TRUE(r.err.startsWith("Memory transfer fault @ 0x60000000-0x60000003")) << r.err.toStdString();

  sim.target().setNoAck(true);
  r = runProbeTool({"--probe", address, "read", "0x20000000", "4"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "No ACK received\n");
  sim.target().setNoAck(false);

  for (const QStringList& bad : {QStringList{"read", "0x20000000"}, QStringList{"write", "0x20000000", "abc"},
                                 QStringList{"frobnicate"}, QStringList{"read", "zz", "4"}}) {
    // Each bad command line exits 2, which keeps usage errors apart from probe and target
    // failures, which exit 1.
    EXPECT_EQ(runProbeTool(QStringList{"--probe", address} + bad).exitCode, 2) << bad.join(' ').toStdString();
  }
  EXPECT_EQ(runProbeTool({"--probe", "127.0.0.1:1", "list"}).exitCode, 1);
}
