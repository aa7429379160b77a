// tarnvel-capture end to end: the program run as a user runs it, against the
// simulated probe (tarnvel-dapsim) running the demo firmware on its emulated
// core, and against a pseudo-terminal for the UART print.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstring>
#include <map>

#include "uart/FrameDecoder.h"

namespace {

// The demo firmware's sine (target/demo/demo.h), computed as the firmware computes it.
float demoSine(uint32_t t) {
  // The period is 1000 ms. For each half period, u runs from 0 to 1 and 16p/(5-4p) traces the arc.
  // At phase 250: u = 0.5, p = 0.25 and half = 4/4 = 1, so the value is 100.
  const uint32_t phase = t % 1000u;
  const float u = float(phase % 500u) / 500.0f;
  const float p = u * (1.0f - u);
  const float half = 16.0f * p / (5.0f - 4.0f * p);
  return phase < 500u ? 100.0f * half : -100.0f * half;
}

std::string sixDecimals(float v) {
  char text[64];
  // Six decimals, so the result can be compared as text with the value column of the CSV.
  std::snprintf(text, sizeof text, "%.6f", double(v));
  return text;
}

struct Result {
  // The status stays -1 when the program crashed or did not finish in time.
  int status = -1;
  QByteArray out, err;
};

Result runCapture(const QStringList& args, int timeoutMs = 60000) {
  QProcess p;
  p.start(TARNVEL_CAPTURE, args);
  Result r;
  // On a timeout the process is killed and waited for, so none is left running after the test, and
  // err says "timed out".
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    r.err = "timed out";
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

QList<QByteArray> linesOf(const QByteArray& text) {
  // Only the empty piece after a final newline is dropped; an unterminated last line is kept.
  QList<QByteArray> lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  // Unlike the helper in the core tests, this gives empty contents when the file is missing,
  // because the part file may not exist yet when it is polled.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The simulated probe with the demo firmware on its emulated core, over TCP.
class DemoProbe : public ::testing::Test {
 protected:
  // Each test gets its own simulator, started with the demo firmware.
  void SetUp() override { start({"--firmware", TARNVEL_DEMO_IMAGE}); }
  void TearDown() override {
    // The simulator is asked to end and is killed if it is still running after 5 s.
    if (sim_.state() != QProcess::NotRunning) {
      sim_.terminate();
      if (!sim_.waitForFinished(5000)) sim_.kill();
      sim_.waitForFinished();
    }
  }
  void start(const QStringList& extra = {}) {
    // Port 0 lets the system choose a free port. The port is learnt from the simulator's
    // "listening on" line.
    sim_.start(TARNVEL_DAPSIM, QStringList{"--model", "bulk", "--port", "0"} + extra);
    ASSERT_TRUE(sim_.waitForStarted());
    QByteArray said;
    QElapsedTimer t;
    t.start();
    static const QRegularExpression listening("listening on ([0-9.]+:[0-9]+)");
    // Standard output is polled every 100 ms for up to 30 s. The state check fails early, with the
    // simulator's error output, when it exits before it listens.
    while (t.elapsed() < 30000) {
      sim_.waitForReadyRead(100);
      said += sim_.readAllStandardOutput();
      const QRegularExpressionMatch m = listening.match(QString::fromLatin1(said));
      if (m.hasMatch()) {
        hostPort_ = m.captured(1);
        return;
      }
      ASSERT_EQ(sim_.state(), QProcess::Running) << sim_.readAllStandardError().toStdString();
    }
    FAIL() << "the simulated probe did not listen: " << said.toStdString();
  }
  // Every capture run connects to this simulator at a 10 MHz clock.
  QStringList probeArgs() const { return {"--probe", hostPort_, "--clock", "10MHz"}; }

  QProcess sim_;
  QString hostPort_;
  QTemporaryDir dir_;
};

// Columns of a globals CSV by header name, every row's fields.
struct Table {
  QList<QByteArray> header;
  QList<QList<QByteArray>> rows;
  // Gives -1 when the header has no such column.
  int column(const char* name) const { return header.indexOf(name); }
};

Table tableOf(const QByteArray& csv) {
  Table t;
  QList<QByteArray> lines = linesOf(csv);
  if (lines.isEmpty()) return t;
  t.header = lines.takeFirst().split(',');
  // Fields are split on every comma with no handling of quotes, which is enough for these numeric
  // CSVs.
  for (const QByteArray& l : lines) t.rows.append(l.split(','));
  return t;
}

TEST_F(DemoProbe, SampledValuesFollowTheDemoFormulas) {
  const Result r = runCapture(QStringList{"globals", TARNVEL_DEMO_IMAGE, "g_step", "g_u64", "g_i64", "g_i16", "g_sine",
                                          "g_motor.position", "--sweeps", "300"} +
                              probeArgs());
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const Table t = tableOf(r.out);
  ASSERT_EQ(t.header, QList<QByteArray>({"time_s", "g_step", "g_u64", "g_i64", "g_i16", "g_sine", "g_motor.position"}));
  ASSERT_EQ(t.rows.size(), 300);
  // The probe reads memory between two instructions of the running core, so
  // a sweep may see a step half done, even a 64-bit value with its two words
  // from neighbouring steps: every value (each word of a 64-bit one) is the
  // demo's formula at a millisecond t close to the row's g_step.
  double lastTime = -1;
  qulonglong lastStep = 0;
  auto around = [](uint64_t step) {
    std::vector<uint64_t> ts;
    // The steps from two before to two after the row's step, starting at 0 for small steps.
    for (uint64_t t = step >= 2 ? step - 2 : 0; t <= step + 2; ++t) ts.push_back(t);
    return ts;
  };
  // A 64-bit value whose low word is of t1 and high word of t2.
  auto torn = [&](uint64_t value, uint64_t step, uint64_t (*f)(uint64_t)) {
    // Tries all 25 pairs of steps for the low and high words.
    for (uint64_t t1 : around(step))
      for (uint64_t t2 : around(step))
        if (value == ((f(t2) & 0xFFFFFFFF00000000ull) | (f(t1) & 0xFFFFFFFFull))) return true;
    return false;
  };
  for (const QList<QByteArray>& row : t.rows) {
    ASSERT_EQ(row.size(), 7);
    const double time = row[0].toDouble();
    EXPECT_GE(time, lastTime);
    lastTime = time;
    const qulonglong step = row[1].toULongLong();
    EXPECT_GE(step, lastStep);
    lastStep = step;
    const std::string text = row.join(',').toStdString();
    // g_u64 is t * 1000000007 wrapped to 64 bits, and g_i64 is its negation.
    EXPECT_TRUE(torn(row[2].toULongLong(), step, [](uint64_t t) -> uint64_t { return t * 1000000007ull; })) << text;
    EXPECT_TRUE(torn(uint64_t(row[3].toLongLong()), step, [](uint64_t t) -> uint64_t { return uint64_t(-int64_t(t) * 1000000007); }))
        << text;
    bool sine = false, i16 = false, position = false;
    for (uint64_t s : around(step)) {
      sine |= row[5].toStdString() == sixDecimals(demoSine(uint32_t(s)));
      // g_i16 is t % 2000 - 1000, and g_motor.position is t % 3600.
      i16 |= row[4].toInt() == int(s % 2000) - 1000;
      position |= row[6].toLongLong() == qlonglong(s % 3600);
    }
    EXPECT_TRUE(sine && i16 && position) << text;
  }
  EXPECT_GT(lastStep, 0u);
  // 5 * 1000000007 already exceeds 4294967295, so any run that reaches step 5 must show a value
  // that needs the high word.
  EXPECT_GT(t.rows.last()[2].toULongLong(), 4294967295ull) << "64-bit values come whole, beyond 32 bits";
}

TEST_F(DemoProbe, AWrittenGainChangesTheScaledOutput) {
  // The firmware recomputes g_scaled = g_gain x g_sine once a millisecond of
  // its own time; sweeps come far more often, so the rows before its first
  // step after the write still show the old product. From the first row that
  // shows the new one on, (almost) every row must: a sweep that straddles a
  // step may see one value before it and one after.
  auto ratioRows = [&](const QStringList& extra, float gain) {
    // Columns 1, 2 and 3 are g_sine, g_scaled and g_gain. The row size of 4 also counts time_s.
    const Result r = runCapture(QStringList{"globals", TARNVEL_DEMO_IMAGE, "g_sine", "g_scaled", "g_gain", "--duration",
                                            "1s"} + extra + probeArgs());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const Table t = tableOf(r.out);
    int after = 0, matching = 0;
    for (const QList<QByteArray>& row : t.rows) {
      const bool match = row.size() == 4 && std::fabs(row[2].toDouble() - gain * row[1].toDouble()) < 1e-3 &&
                         row[3].toDouble() == double(gain);
      // Rows before the first one that matches the expected gain and product are skipped. They
      // still show the value from before the write.
      if (after == 0 && !match) continue;
      ++after;
      matching += match;
    }
    return std::make_pair(after, matching);
  };
  for (float gain : {2.0f, 4.0f}) {
    SCOPED_TRACE(gain);
    // Without --write the test expects g_gain to read 2, and with "--write g_gain=4" it must read
    // 4.
    const auto rows = ratioRows(gain == 2.0f ? QStringList{} : QStringList{"--write", "g_gain=4"}, gain);
    EXPECT_GE(rows.first, 100);
    // At least nine in ten rows from the first match on: with 100 such rows, 90 must match.
    EXPECT_GE(rows.second, rows.first * 9 / 10) << rows.second << " of " << rows.first;
  }
}

TEST_F(DemoProbe, CtrlCOrSigtermEndsWithEveryRowWrittenAndTheFileComplete) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    // The signal number in the file name keeps the two runs apart.
    const QString path = dir_.filePath(QString("run%1.csv").arg(sig));
    QProcess p;
    p.start(TARNVEL_CAPTURE, QStringList{"globals", TARNVEL_DEMO_IMAGE, "g_step", "g_i64", "g_sine", "--out", path} +
                                 probeArgs());
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (linesOf(readAll(path + ".part")).size() < 100 && t.elapsed() < 30000) QThread::msleep(50);
    // 100 lines are the header and 99 rows.
    ASSERT_GE(linesOf(readAll(path + ".part")).size(), 100) << "rows reach <path>.part while the capture runs";
    // A flush has just happened; the rows of the next 0.2 s wait in the buffer.
    QThread::msleep(200);
    // The header is not counted. Rows beyond this count were only in the buffer when the signal
    // came.
    const int seen = linesOf(readAll(path + ".part")).size() - 1;
    ::kill(pid_t(p.processId()), sig);
    ASSERT_TRUE(p.waitForFinished(10000));
    // Either signal must end the program normally with status 0, after the buffer is written and
    // the part file renamed.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray csv = readAll(path);
    EXPECT_FALSE(QFile::exists(path + ".part")) << "the finished file took its name";
    ASSERT_TRUE(csv.endsWith('\n'));
    const Table table = tableOf(csv);
    EXPECT_GT(table.rows.size(), seen) << "the buffered rows are written at the end";
    for (const QList<QByteArray>& row : table.rows) {
      ASSERT_EQ(row.size(), 4);
      bool ok[4];
      // Every field of every row, including the last, must parse as a number, so no row was cut
      // short.
      row[0].toDouble(&ok[0]);
      row[1].toULongLong(&ok[1]);
      row[2].toLongLong(&ok[2]);
      row[3].toDouble(&ok[3]);
      ASSERT_TRUE(ok[0] && ok[1] && ok[2] && ok[3]) << row.join(',').toStdString();
    }
  }
}

TEST_F(DemoProbe, AProbeKilledMidRunEndsWithTheLostStatusAndTheRowsSoFar) {
  const QString path = dir_.filePath("lost.csv");
  QProcess p;
  p.start(TARNVEL_CAPTURE, QStringList{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--out", path} + probeArgs());
  ASSERT_TRUE(p.waitForStarted());
  QElapsedTimer t;
  t.start();
  while (linesOf(readAll(path + ".part")).size() < 100 && t.elapsed() < 30000) QThread::msleep(50);
  ::kill(pid_t(sim_.processId()), SIGKILL);
  sim_.waitForFinished();
  ASSERT_TRUE(p.waitForFinished(15000));
  // Status 5 is the lost probe or port. The file is still put in place with the rows read until
  // then, ending in a whole line.
  EXPECT_EQ(p.exitCode(), 5);
  EXPECT_TRUE(p.readAllStandardError().contains("lost")) << "a message says why";
  const QByteArray csv = readAll(path);
  ASSERT_TRUE(csv.endsWith('\n'));
  const Table table = tableOf(csv);
  EXPECT_GE(table.rows.size(), 100);
  for (const QList<QByteArray>& row : table.rows) ASSERT_EQ(row.size(), 2) << row.join(',').toStdString();
}

TEST_F(DemoProbe, APrintCaptureWhoseProbeIsKilledEndsLostWithWholeLines) {
  QProcess p;
  // Without --out the print capture writes its CSV to standard output, which is read as it
  // arrives.
  p.start(TARNVEL_CAPTURE, QStringList{"print", "--terminals", "1"} + probeArgs());
  ASSERT_TRUE(p.waitForStarted());
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (linesOf(out).size() < 50 && t.elapsed() < 30000) {
    p.waitForReadyRead(100);
    out += p.readAllStandardOutput();
  }
  ASSERT_GE(linesOf(out).size(), 50);
  ::kill(pid_t(sim_.processId()), SIGKILL);
  sim_.waitForFinished();
  ASSERT_TRUE(p.waitForFinished(15000));
  out += p.readAllStandardOutput();
  EXPECT_EQ(p.exitCode(), 5);
  ASSERT_TRUE(out.endsWith('\n'));
  const QList<QByteArray> lines = linesOf(out);
  // Only terminal 1 is chosen, so the line after the header has index 0 and each later line the
  // next index: no line is lost or cut.
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].split(',');
    ASSERT_EQ(f.size(), 4) << lines[i].toStdString();
    ASSERT_EQ(f[1].toInt(), i - 1);
  }
}

TEST_F(DemoProbe, AFullOutputEndsWithTheOutputStatus) {
  // 100000 sweeps make enough output for writes to reach /dev/full. The output failure has status
  // 6, and the message names the file.
  const Result file = runCapture(QStringList{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--sweeps", "100000", "--out",
                                             "/dev/full"} + probeArgs());
  EXPECT_EQ(file.status, 6);
  EXPECT_TRUE(file.err.contains("/dev/full")) << file.err.toStdString();

  QProcess p;
  p.setStandardOutputFile("/dev/full");
  // When standard output is the full device, the message names "standard output".
  p.start(TARNVEL_CAPTURE, QStringList{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--sweeps", "100000"} + probeArgs());
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 6);
  EXPECT_TRUE(p.readAllStandardError().contains("standard output"));
}

TEST_F(DemoProbe, PrintCaptureDeliversEverySampleOnceOverManyWraps) {
  const QString out = dir_.filePath("print");
  const Result r =
      runCapture(QStringList{"print", "--terminals", "1,3,4", "--duration", "6s", "--out", out} + probeArgs());
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(QFile::exists(out + "/terminal1.csv"));
  EXPECT_FALSE(QFile::exists(out + "/terminal0.csv")) << "terminals not asked for are not written";
  const Table ramp = tableOf(readAll(out + "/terminal1.csv"));
  const Table counter = tableOf(readAll(out + "/terminal3.csv"));
  ASSERT_EQ(ramp.header, QList<QByteArray>({"index", "value"}));
  // Terminal 1 prints t % 1000 and terminal 3 t / 10 for every millisecond
  // t; at ~8 bytes a message the 4 KiB ring wraps every ~200 samples, so
  // 600 samples are three wraps at least (the emulated core runs slower on a
  // loaded machine: 6 s give some 2000 samples on a quiet one).
  ASSERT_GE(ramp.rows.size(), 600);
  const int n = std::min(ramp.rows.size(), counter.rows.size());
  // The two terminals may differ by one sample, as the run may end between them.
  ASSERT_GE(n, ramp.rows.size() - 1);
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(ramp.rows[k][0].toInt(), k);
    const int t1 = ramp.rows[k][1].toInt();
    const int t3 = counter.rows[k][1].toInt();
    // Terminal 3 prints t / 10 and terminal 1 prints t % 1000. At t = 12345, t3 = 1234 and t1 =
    // 345, and 1234 % 100 = 34 = 345 / 10.
    ASSERT_EQ(t3 % 100, t1 / 10) << "sample " << k << " of both terminals is of one millisecond";
    if (k > 0) {
      // The ramp counts up by one and wraps from 999 to 0.
      ASSERT_EQ(t1, (ramp.rows[k - 1][1].toInt() + 1) % 1000) << "sample " << k << " once, none missing";
    }
  }
  // Status texts as printed, whole lines.
  const QByteArray texts = readAll(out + "/terminal4.txt");
  // Each line in the text file must be a whole status message.
  for (const QByteArray& line : linesOf(texts))
    EXPECT_TRUE(QRegularExpression("^\\[\\d+ ms\\] setpoint -?\\d+ error -?\\d+$").match(QString::fromLatin1(line)).hasMatch())
        << line.toStdString();
}

TEST_F(DemoProbe, PrintCaptureToStandardOutputIsOneCsvStream) {
  const Result r = runCapture(QStringList{"print", "--terminals", "0,5", "--duration", "3s"} + probeArgs());
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QList<QByteArray> lines = linesOf(r.out);
  ASSERT_GT(lines.size(), 100);
  // One stream holds every terminal: samples fill index and value, texts fill only text.
  EXPECT_EQ(lines[0], "terminal,index,value,text");
  int samples = 0;
  for (int i = 1; i < lines.size(); ++i) {
    if (lines[i].startsWith("0,")) {
      const QList<QByteArray> f = lines[i].split(',');
      ASSERT_EQ(f.size(), 4);
      EXPECT_EQ(f[1].toInt(), samples++);
      // Terminal 0's samples are the demo sine, which stays within ±100.
      EXPECT_LE(std::fabs(f[2].toDouble()), 100.0);
    } else {
      // A status text: quoted, its line end inside the quotes.
      ASSERT_TRUE(lines[i].startsWith("5,,,\"[")) << lines[i].toStdString();
      // The quoted text ends with its line end, so the closing quote stands alone on the next
      // line, and that line is skipped here.
      ASSERT_LT(++i, lines.size());
      EXPECT_EQ(lines[i], "\"");
    }
  }
  EXPECT_GT(samples, 100);
}

TEST_F(DemoProbe, ProbesListsTheNetworkProbesOfConfigIniAndGlobalsFindsOneByName) {
  // config.ini of the working directory lists network probes, as for the tabs.
  QFile ini(dir_.filePath("config.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  // A [Probe] section with network_probes names the simulator's host and port.
  ini.write("[Probe]\nnetwork_probes=" + hostPort_.toLatin1() + "\n");
  ini.close();
  QProcess p;
  p.setWorkingDirectory(dir_.path());
  p.start(TARNVEL_CAPTURE, {"probes"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  const QByteArray listed = p.readAllStandardOutput();
  // The probes listing gives name, kind and address, separated by tabs.
  const QByteArray line = "Tarnvel Simulated CMSIS-DAP\tnetwork\t" + hostPort_.toLatin1() + "\n";
  EXPECT_TRUE(listed.contains(line)) << listed.toStdString();

  // A probe can be chosen by its listed name. Five sweeps give 6 lines with the header.
  p.start(TARNVEL_CAPTURE, {"globals", TARNVEL_DEMO_IMAGE, "g_step", "--sweeps", "5", "--probe",
                            "Tarnvel Simulated CMSIS-DAP"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(linesOf(p.readAllStandardOutput()).size(), 6);

  p.start(TARNVEL_CAPTURE, {"globals", TARNVEL_DEMO_IMAGE, "g_step", "--probe", "Some Other Probe"});
  ASSERT_TRUE(p.waitForFinished(30000));
  // A name that matches no probe gives status 3, the missing probe, and the message names it.
  EXPECT_EQ(p.exitCode(), 3);
  EXPECT_TRUE(p.readAllStandardError().contains("Some Other Probe"));
}

// A target without the print control block: the search fails, the connection status.
class BareProbe : public DemoProbe {
 protected:
  // Without --firmware the simulator runs nothing, so the print control block is never found.
  void SetUp() override { start(); }
};

TEST_F(BareProbe, PrintWithoutAControlBlockGivesTheConnectionStatus) {
  const Result r = runCapture(QStringList{"print", "--duration", "20s"} + probeArgs());
  // The failed search gives status 4, the connection status. The message names the address
  // 0x20000000, and only the header is written.
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(r.err.contains("0x20000000")) << r.err.toStdString();
  EXPECT_EQ(linesOf(r.out), QList<QByteArray>{"terminal,index,value,text"});
}

// A firmware that prints before any terminal switch: that output belongs to
// no terminal, and is written with an empty terminal field (as the tab shows
// it, untagged) unless --terminals chose the terminals to write.
class UntaggedProbe : public DemoProbe {
 protected:
  void SetUp() override { start({"--scenario", "print_untagged"}); }
};

TEST_F(UntaggedProbe, OutputWithoutATerminalIsKeptUnlessTerminalsAreChosen) {
  const Result all = runCapture(QStringList{"print", "--duration", "2s"} + probeArgs());
  ASSERT_EQ(all.status, 0) << all.err.toStdString();
  const QList<QByteArray> lines = linesOf(all.out);
  int untagged = 0;
  // An untagged line begins with a comma: its terminal field is empty.
  for (int i = 1; i < lines.size(); ++i) untagged += lines[i].startsWith(",");
  EXPECT_GT(untagged, 10) << all.out.left(400).toStdString();

  const QString folder = dir_.filePath("untagged");
  ASSERT_TRUE(QDir().mkpath(folder));
  const Result files = runCapture(QStringList{"print", "--duration", "2s", "--out", folder} + probeArgs());
  ASSERT_EQ(files.status, 0) << files.err.toStdString();
  // Written to a folder, untagged output gets its own untagged.csv or untagged.txt.
  EXPECT_TRUE(QFile::exists(folder + "/untagged.csv") || QFile::exists(folder + "/untagged.txt"))
      << QDir(folder).entryList().join(' ').toStdString();

  const Result chosen = runCapture(QStringList{"print", "--terminals", "0", "--duration", "2s"} + probeArgs());
  ASSERT_EQ(chosen.status, 0) << chosen.err.toStdString();
  // Once terminals are chosen, untagged output is dropped.
  for (const QByteArray& line : linesOf(chosen.out).mid(1)) EXPECT_FALSE(line.startsWith(",")) << line.toStdString();
}

TEST(CaptureUsage, BadArgumentsAreNamedAndGiveTheUsageStatus) {
  const struct {
    QStringList args;
    const char* named;
  } cases[] = {
      {{"globals", TARNVEL_DEMO_IMAGE, "g_nope"}, "g_nope"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_motor"}, "g_motor"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_matrix[3][0]"}, "g_matrix[3][0]"},
      {{"globals", TARNVEL_FIXTURE_NODEBUG, "g_x"}, TARNVEL_FIXTURE_NODEBUG},
      {{"globals", "/nonexistent/image.elf", "g_x"}, "/nonexistent/image.elf"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--write", "g_gain=abc"}, "g_gain=abc"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--write", "g_u8=256"}, "g_u8=256"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--clock", "3MHz"}, "3MHz"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--duration", "soon"}, "soon"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--reset", "reboot"}, "reboot"},
      {{"uart", "/dev/null", "--type", "int12"}, "int12"},
      {{"print", "--terminals", "16"}, "16"},
      {{"vars", TARNVEL_FIXTURE_NODEBUG}, TARNVEL_FIXTURE_NODEBUG},
      {{"frobnicate"}, "frobnicate"},
      {{"globals", TARNVEL_DEMO_IMAGE, "g_step", "--bogus"}, "--bogus"},
  };
  for (const auto& c : cases) {
    const Result r = runCapture(c.args);
    EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.named)) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
  }
}

TEST(CaptureUsage, MissingAndUnopenableSourcesHaveTheirOwnStatus) {
  // Nothing listens on port 1 of the loopback.
  const Result probe = runCapture({"globals", TARNVEL_DEMO_IMAGE, "g_step", "--probe", "127.0.0.1:1"});
  EXPECT_EQ(probe.status, 3) << probe.err.toStdString();
  EXPECT_TRUE(probe.err.contains("127.0.0.1:1"));
  const Result port = runCapture({"uart", "/dev/no-such-port"});
  EXPECT_EQ(port.status, 3);
  EXPECT_TRUE(port.err.contains("/dev/no-such-port"));
  // There, but not a serial port.
  const Result notSerial = runCapture({"uart", "/dev/null"});
  EXPECT_EQ(notSerial.status, 4);
  EXPECT_TRUE(notSerial.err.contains("/dev/null: cannot open the port")) << notSerial.err.toStdString();
}

TEST(CaptureProgram, VarsListsFullNamesAndHelpGivesTheStatuses) {
  const Result vars = runCapture({"vars", TARNVEL_DEMO_IMAGE, "--filter", "motor.pid"});
  ASSERT_EQ(vars.status, 0) << vars.err.toStdString();
  const QList<QByteArray> lines = linesOf(vars.out);
  // Three pid members follow the first line.
  ASSERT_EQ(lines.size(), 4);
  // Fields are name, type, size in bytes and hex address, separated by tabs.
  EXPECT_TRUE(lines[1].startsWith("g_motor.pid.kp\tfloat\t4\t0x2000")) << lines[1].toStdString();
  const Result json = runCapture({"vars", TARNVEL_DEMO_IMAGE, "--filter", "g_matrix[1][2]", "--json"});
  ASSERT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.contains("\"name\": \"g_matrix[1][2]\"")) << json.out.toStdString();

  // The help text lists every exit status that the tests above expect.
  const Result help = runCapture({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* status : {"  0  done", "  2  usage", "  3  no probe", "  4  the connection", "  5  the probe or port was lost", "  6  the output"})
    EXPECT_TRUE(help.out.contains(status)) << status;
}

TEST(CaptureProgram, LinksNoWidgetOrGuiLibrary) {
  QProcess ldd;
  // ldd lists the shared libraries the binary loads, so the capture must need Qt Core alone,
  // without Gui or Widgets.
  ldd.start("ldd", {TARNVEL_CAPTURE});
  ASSERT_TRUE(ldd.waitForFinished(30000));
  const QByteArray libraries = ldd.readAllStandardOutput();
  ASSERT_TRUE(libraries.contains("libQt5Core")) << libraries.toStdString();
  EXPECT_FALSE(libraries.toLower().contains("widgets")) << libraries.toStdString();
  EXPECT_FALSE(libraries.contains("libQt5Gui")) << libraries.toStdString();
}

// A frame of int16 channel values.
QByteArray frameOf(const std::vector<int16_t>& values) {
  // Three fixed leading bytes, then a length byte of two per value, the values in little-endian
  // order, and a checksum over every byte before it.
  QByteArray f("\xAA\xAA\xF1", 3);
  f.append(char(values.size() * 2));
  for (int16_t v : values) f.append(char(v & 0xFF)).append(char((uint16_t(v) >> 8) & 0xFF));
  f.append(char(tarnvel::uart::checksum(reinterpret_cast<const uint8_t*>(f.constData()), size_t(f.size()))));
  return f;
}

TEST(CaptureUart, FramesFromAPseudoTerminalComeOutAsSentAndALostPortIsReported) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The capture must not inherit the device's side: closing it here is the device going away.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios raw{};
  // Raw mode passes bytes unchanged, without line editing, echo or newline translation.
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  QTemporaryDir dir;
  const QString path = dir.filePath("uart.csv");
  QProcess p;
  p.start(TARNVEL_CAPTURE, {"uart", name, "--type", "int16", "--out", path});
  ASSERT_TRUE(p.waitForStarted());
  ::close(slave);
  // The capture gets time to open the port by its name before any byte is sent.
  QThread::msleep(700);
  // The first chunk read after opening only starts the clock (as in the tab).
  ASSERT_EQ(::write(master, "\x01", 1), 1);
  QThread::msleep(300);
  std::vector<std::vector<int16_t>> sent;
  for (int k = 0; k < 400; ++k) {
    std::vector<int16_t> values;
    // Frame k has 1 + k % 10 channels. The largest value, at k = 399 and c = 9, is 38703 - 20000 +
    // 9000 = 27703, still within int16.
    for (int c = 0; c < 1 + k % 10; ++c) values.push_back(int16_t(k * 97 - 20000 + c * 1000));
    sent.push_back(values);
  }
  // Forty frames go out in each write, with 20 ms between writes, for all 400 frames.
  for (size_t k = 0; k < sent.size(); k += 40) {
    QByteArray chunk;
    for (size_t j = k; j < k + 40; ++j) chunk += frameOf(sent[j]);
    ASSERT_EQ(::write(master, chunk.constData(), size_t(chunk.size())), chunk.size());
    QThread::msleep(20);
  }
  QThread::msleep(500);
  ::close(master);  // the device goes away
  ASSERT_TRUE(p.waitForFinished(10000));
  // Closing the master side is the port going away, which gives status 5.
  EXPECT_EQ(p.exitCode(), 5) << p.readAllStandardError().toStdString();
  const Table t = tableOf(readAll(path));
  // time_s and ch0 to ch9: the widest frame has 10 channels.
  ASSERT_EQ(t.header.size(), 11);
  EXPECT_EQ(t.header[0], "time_s");
  EXPECT_EQ(t.header[10], "ch9");
  ASSERT_EQ(t.rows.size(), int(sent.size()));
  double last = 0;
  for (size_t k = 0; k < sent.size(); ++k) {
    const QList<QByteArray>& row = t.rows[int(k)];
    ASSERT_EQ(row.size(), 11);
    EXPECT_GE(row[0].toDouble(), last);
    last = row[0].toDouble();
    for (int c = 0; c < 10; ++c) {
      if (c < int(sent[k].size())) {
        ASSERT_EQ(row[c + 1].toInt(), sent[k][size_t(c)]) << "frame " << k << " channel " << c;
      } else {
        // Frames with fewer channels leave the remaining fields empty.
        ASSERT_TRUE(row[c + 1].isEmpty());
      }
    }
  }
}

}  // namespace
