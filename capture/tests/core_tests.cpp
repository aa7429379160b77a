// The capture's own logic without a probe: the buffered writer and its
// failures, the option values, the full names of an image's globals, the
// SWD print's split into samples and texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "capture/Arguments.h"
#include "capture/OutputWriter.h"
#include "capture/PrintCapture.h"
#include "capture/VariableIndex.h"
#include "elf/Symbols.h"
#include "elf/TypeReader.h"

using namespace tarnvel::capture;

namespace {

// Returns the marker text "<unreadable>" when the file cannot be opened, so a missing file never
// passes as the empty contents that some checks below expect.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The writer keeps its lines in memory and writes them to "<path>.part". Only close puts that file
// in place of the path, so a file already at the path stays as it was until the capture ends.
TEST(OutputWriter, LinesReachTheFileOnFlushAndWhenTheBufferFills) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.csv");
  const QString part = path + ".part";
  {
    // The older file at the path holds "old\n". It must be replaced at close, not appended to.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old\n");
  }
  OutputWriter w;
  QString error;
  ASSERT_TRUE(w.open(path, &error)) << error.toStdString();
  ASSERT_TRUE(w.append(std::string("a,b\n")));
  // The part file exists but is still empty: an appended line waits in the buffer until a flush.
  EXPECT_EQ(readAll(part), QByteArray());  // buffered
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(readAll(part), QByteArray("a,b\n"));
  // A buffer's worth goes out without a flush.
  const std::string line(99, 'x');
  // Each line is 100 bytes (99 x and the newline), and there are one more of them than fit in the
  // buffer. Say the buffer held 1000 bytes: 11 lines give 1100 bytes, so at least one write must
  // happen without any flush.
  for (size_t n = 0; n < OutputWriter::kBufferBytes / 100 + 1; ++n) ASSERT_TRUE(w.append(line + '\n'));
  EXPECT_GE(QFileInfo(part).size(), qint64(OutputWriter::kBufferBytes));
  // While the capture runs, writes go only to the part file.
  EXPECT_EQ(readAll(path), QByteArray("old\n")) << "the older file stays whole while the capture runs";
  ASSERT_TRUE(w.close());
  // The 4 is "a,b\n", not the older "old\n": the renamed part file replaced the older file whole.
  EXPECT_EQ(QFileInfo(path).size(), qint64(4 + 100 * (OutputWriter::kBufferBytes / 100 + 1)));
  EXPECT_FALSE(QFile::exists(part));
}

// Opening /dev/full succeeds and the append is only buffered, so the failure shows first at the
// flush. From then on the writer stays failed, refuses appends and close, and its error begins
// with the device's path.
TEST(OutputWriter, AFullDeviceFailsWithItsNameAndRefusesMore) {
  OutputWriter w;
  QString error;
  ASSERT_TRUE(w.open("/dev/full", &error));
  ASSERT_TRUE(w.append(std::string("1,2\n")));
  EXPECT_FALSE(w.flush());
  EXPECT_TRUE(w.failed());
  EXPECT_TRUE(w.error().startsWith("/dev/full: ")) << w.error().toStdString();
  EXPECT_FALSE(w.append(std::string("3,4\n")));
  EXPECT_FALSE(w.close());
}

TEST(OutputWriter, AWriteCutShortLeavesOnlyWholeLines) {
  // The file size limit makes the write stop in the middle of a line, as a disk that fills does.
  QTemporaryDir dir;
  const QString path = dir.filePath("out.csv");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // A write beyond RLIMIT_FSIZE raises SIGXFSZ, whose default ends the process. With the signal
  // ignored, the write fails instead and the writer sees the error.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  OutputWriter w;
  QString error;
  ASSERT_TRUE(w.open(path, &error));
  // Ten lines of 11 bytes, 110 bytes in all, are buffered before the limit is set, so the appends
  // never touch the file.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.append(std::string("0123456789\n")));  // 11 bytes a line
  rlimit small = before;
  // With a limit of 50 bytes, four whole lines (44 bytes) fit. The fifth would end at byte 55, so
  // the write is cut inside it, and the writer keeps only the 44 bytes of whole lines.
  small.rlim_cur = 50;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool flushed = w.flush();
  // Restoring the limit and the signal before any check keeps a failed expectation from leaving
  // later tests under the small limit.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(readAll(path + ".part"), QByteArray("0123456789\n").repeated(4));
  EXPECT_EQ(w.bytesWritten(), 44u);
  // What reached the file, whole lines, takes its place at the end.
  EXPECT_FALSE(w.close());
  EXPECT_EQ(readAll(path), QByteArray("0123456789\n").repeated(4));
}

TEST(OutputWriter, AFolderCannotBeOpened) {
  QTemporaryDir dir;
  OutputWriter w;
  QString error;
  // A folder's path cannot be opened for writing, and the error begins with that path.
  EXPECT_FALSE(w.open(dir.path(), &error));
  EXPECT_TRUE(error.startsWith(dir.path())) << error.toStdString();
}

// Each parser returns an empty result for refused text. A duration takes s, ms or m, and a bare
// number counts as seconds. Zero, negative durations, unknown units, a unit without a number and
// exponent notation are refused.
TEST(Arguments, ValuesParseOrAreRefused) {
  EXPECT_EQ(parseDuration("10s"), 10.0);
  EXPECT_EQ(parseDuration("500ms"), 0.5);
  EXPECT_EQ(parseDuration("2m"), 120.0);
  EXPECT_EQ(parseDuration("1.5"), 1.5);
  for (const char* bad : {"", "0s", "-1s", "10x", "s", "1e3"}) EXPECT_FALSE(parseDuration(bad)) << bad;

  // Clock suffixes are matched without regard to case, so "500khz" is accepted.
  EXPECT_EQ(parseClock("10MHz"), 10000000u);
  EXPECT_EQ(parseClock("500khz"), 500000u);
  EXPECT_FALSE(parseClock("3MHz"));

  EXPECT_EQ(parseReset("hard"), tarnvel::probe::ResetStep::Hardware);
  EXPECT_EQ(parseReset("none"), tarnvel::probe::ResetStep::None);
  EXPECT_FALSE(parseReset("reboot"));

  // Terminals form a comma list, spaces allowed, each from 0 to 15. An empty item, as in "1,,2",
  // is refused.
  EXPECT_EQ(parseTerminals("0,3, 15"), (std::set<int>{0, 3, 15}));
  for (const char* bad : {"", "16", "-1", "1,,2", "a"}) EXPECT_FALSE(parseTerminals(bad)) << bad;

  // An address is hex with or without 0x, at most eight digits: "0x123456789" has nine and is
  // refused.
  EXPECT_EQ(parseAddress("0x20000000"), 0x20000000u);
  EXPECT_EQ(parseAddress("2000abcd"), 0x2000abcdu);
  for (const char* bad : {"", "0x", "0x123456789", "20g0"}) EXPECT_FALSE(parseAddress(bad)) << bad;

  // The UART type is matched without regard to case and returned in its written form "Int16".
  EXPECT_EQ(parseUartType("int16"), QString("Int16"));
  EXPECT_FALSE(parseUartType("int12"));
  // With an upper bound of 10, 0 and 11 are refused and 7 is accepted, so the range is 1 to the
  // bound.
  EXPECT_FALSE(parseCount("0", 10));
  EXPECT_FALSE(parseCount("11", 10));
  EXPECT_EQ(parseCount("7", 10), 7u);
}

TEST(Arguments, CommandLineSplitsOptionsAndRefusesTheUnknown) {
  CommandLine cl;
  QString error;
  // The lists give the options that take a value, the flags, and the options allowed more than
  // once. A value may follow "=" or come as the next argument. Arguments that are not options keep
  // their order in positional.
  ASSERT_TRUE(splitCommandLine({"img.elf", "a", "--out=x.csv", "--write", "g=1", "--write", "h=2", "--quiet", "b"},
                               {"--out", "--write"}, {"--quiet"}, {"--write"}, &cl, &error));
  EXPECT_EQ(cl.positional, QStringList({"img.elf", "a", "b"}));
  EXPECT_EQ(cl.value("--out"), "x.csv");
  EXPECT_EQ(cl.values("--write"), QStringList({"g=1", "h=2"}));
  EXPECT_TRUE(cl.has("--quiet"));

  const struct {
    QStringList args;
    const char* named;
  } bad[] = {{{"--nope"}, "--nope"}, {{"--out"}, "--out"}, {{"--out", "a", "--out", "b"}, "--out"},
             {{"--quiet=1"}, "--quiet"}};
  for (const auto& b : bad) {
    // The refused cases: an unknown option, a valued option with nothing after it, a second --out
    // (no option is repeatable here), and a flag given a value. Each error names its option.
    EXPECT_FALSE(splitCommandLine(b.args, {"--out"}, {"--quiet"}, {}, &cl, &error));
    EXPECT_TRUE(error.contains(b.named)) << error.toStdString();
  }
}

#ifdef TARNVEL_DEMO_IMAGE
class DemoVariables : public ::testing::Test {
 protected:
  // The demo image is read once for the whole suite. The groups are kept on the heap in a static
  // pointer because gtest's suite setup is static, and they are freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    QString rom = "00000000";
    const tarnvel::elf::Enumeration e = tarnvel::elf::enumerateSymbols(TARNVEL_DEMO_IMAGE, rom);
    ASSERT_TRUE(e.failure.isEmpty()) << e.failure.toStdString();
    groups_ = new QList<tarnvel::elf::PathParameter>(tarnvel::elf::readImage(e.symbols, TARNVEL_DEMO_IMAGE).groups);
  }
  static void TearDownTestSuite() { delete groups_; }
  // A name that cannot be found fails the current test with its reason and yields a
  // default-constructed entry.
  static VariableEntry find(const QString& name) {
    VariableEntry v;
    QString why;
    EXPECT_TRUE(findVariable(*groups_, name, &v, &why)) << name.toStdString() << ": " << why.toStdString();
    return v;
  }
  static QList<tarnvel::elf::PathParameter>* groups_;
};
QList<tarnvel::elf::PathParameter>* DemoVariables::groups_ = nullptr;

TEST_F(DemoVariables, FullNamesReachMembersAndElementsAtTheirAddresses) {
  // Addresses come as hex text and are parsed with base 16.
  const uint32_t motor = find("g_motor").address.toUInt(nullptr, 16);
  const VariableEntry kp = find("g_motor.pid.kp");
  EXPECT_EQ(kp.type, "float");
  EXPECT_TRUE(kp.value);
  EXPECT_EQ(kp.address.toUInt(nullptr, 16), motor + 8);  // after position and speed
  const VariableEntry h2 = find("g_motor.history[2]");
  // The history array starts 20 bytes into g_motor, and its elements are 2 bytes wide, so element
  // 2 lies at motor + 24.
  EXPECT_EQ(h2.address.toUInt(nullptr, 16), motor + 20 + 2 * 2);
  EXPECT_EQ(h2.size, 2);

  const uint32_t matrix = find("g_matrix").address.toUInt(nullptr, 16);
  const VariableEntry m21 = find("g_matrix[2][1]");
  // The matrix has 2-byte elements and 4 per row, so [2][1] is element 2*4+1 = 9, at byte offset
  // 18.
  EXPECT_EQ(m21.address.toUInt(nullptr, 16), matrix + (2 * 4 + 1) * 2);
  EXPECT_TRUE(m21.value);
  const VariableEntry row = find("g_matrix[1]");
  // A row is not a single value: it is listed with the size of its 4 elements, 8 bytes. Structures
  // and bit-fields are likewise not values.
  EXPECT_FALSE(row.value);
  EXPECT_EQ(row.size, 8);

  EXPECT_FALSE(find("g_motor").value);
  EXPECT_FALSE(find("g_flags.mode").value);  // a bit-field

  // The listing names the same entries.
  const QList<VariableEntry> listed = listVariables(*groups_, "matrix");
  // The listing gives the array and its 12 elements in row order, without the rows themselves.
  // That makes [2][1] index 1 + 2*4 + 1 = 10.
  ASSERT_EQ(listed.size(), 1 + 12);
  EXPECT_EQ(listed[0].name, "g_matrix");
  EXPECT_EQ(listed[10].name, "g_matrix[2][1]");
  EXPECT_EQ(listed[10].address, m21.address);
}

// The demo has a file-static s_count in main.c and another in signals.c:
// each is named with its unit, and the bare name is refused, not guessed.
TEST_F(DemoVariables, ANameOfTwoUnitsIsQualifiedByItsUnit) {
  const VariableEntry inMain = find("main.c:s_count");
  const VariableEntry inSignals = find("signals.c:s_count");
  EXPECT_EQ(inMain.name, "main.c:s_count");
  EXPECT_TRUE(inMain.value && inSignals.value);
  EXPECT_NE(inMain.address, inSignals.address);
  VariableEntry v;
  QString why;
  // A bare name that several units define is refused, and the reason names every unit that has it,
  // so the caller can choose one.
  EXPECT_FALSE(findVariable(*groups_, "s_count", &v, &why));
  EXPECT_TRUE(why.contains("main.c") && why.contains("signals.c")) << why.toStdString();
  // A unit prefix that matches none of the definitions is refused too.
  EXPECT_FALSE(findVariable(*groups_, "other.c:s_count", &v, &why));
  QStringList listed;
  for (const VariableEntry& e : listVariables(*groups_, "s_count")) listed << e.name;
  EXPECT_EQ(listed, QStringList({"main.c:s_count", "signals.c:s_count"})) << listed.join(' ').toStdString();
  EXPECT_EQ(find("g_step").name, "g_step");  // a name of one unit stays bare
}

TEST_F(DemoVariables, BadNamesSayWhatIsWrong) {
  const struct {
    const char* name;
    const char* why;
  } cases[] = {{"g_nope", "no global named g_nope"},
               {"g_motor.nope", "g_motor has no member nope"},
               {"g_matrix[3][0]", "out of range"},
               {"g_u8[0]", "g_u8 is not an array"},
               {"g_matrix.x", "g_matrix is an array"},
               {"g_u8.x", "g_u8 is not a structure"},
               {"g_motor..x", "cannot read"},
               {"9x", "not a variable name"}};
  // Each case only needs its reason to contain the expected words, so the rest of the message may
  // change.
  for (const auto& c : cases) {
    VariableEntry v;
    QString why;
    EXPECT_FALSE(findVariable(*groups_, c.name, &v, &why)) << c.name;
    EXPECT_TRUE(why.contains(c.why)) << c.name << ": " << why.toStdString();
  }
}

#endif  // TARNVEL_DEMO_IMAGE

TEST(PrintSegments, NumbersBecomeSamplesAndAnythingElseText) {
  using V = std::vector<std::string>;
  // The text is split on whitespace, with the leading space and a trailing CR LF allowed. Signs,
  // decimals and exponents such as 1e+09 make samples.
  EXPECT_EQ(segmentNumbers(" 12"), V({"12"}));
  EXPECT_EQ(segmentNumbers(" -3.25 4 +5\r\n"), V({"-3.25", "4", "+5"}));
  EXPECT_EQ(segmentNumbers(" 1e+09"), V({"1e+09"}));
  // A line is made of samples only when every field in it is a number. Empty lines, blank lines,
  // words, "nan" and mixed lines yield no samples, and such lines are treated as text.
  for (const char* text : {"", "  ", "[10 ms] setpoint 1000", "12abc", "nan", "1 2 x"})
    EXPECT_FALSE(segmentNumbers(text)) << text;

  // A field is quoted only when it holds a comma, a quote or a line end. Quotes inside it are
  // doubled, and the line end stays inside the quotes.
  EXPECT_EQ(csvField("plain text"), "plain text");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("say \"hi\"\n"), "\"say \"\"hi\"\"\n\"");
}

}  // namespace
