/*
 * Runs readelf as a child process and turns its text into the list of data objects a user may
 * watch; runTool is also what the debug-listing read uses to run objdump. enumerateSymbols first
 * rules out relocatable objects. It then reads the section table to learn ER_IROM1's address, and
 * only after that the symbol table, because parseSymbols drops any symbol sitting at that address.
 * runTool caps standard output and keeps a bounded prefix of standard error. It turns a start
 * failure, an oversized output or an abnormal or non-zero exit into a message from the messages
 * namespace.
 */
#include "elf/Symbols.h"

#include <QProcess>

namespace tarnvel::elf {

static QStringList pieces(const QString& text) {
  return text.split(' ', Qt::SkipEmptyParts);
}

// Finds the section line naming ER_IROM1 and takes the field two places after the name. For
// example, "[ 1] ER_IROM1 PROGBITS 08000000 ..." splits into "[", "1]", "ER_IROM1", "PROGBITS",
// "08000000", so romaddress becomes "08000000". With no match, romaddress keeps whatever the
// caller put there.
bool parseRomAddress(const QString& sectionHeaders, QString& romaddress) {
  const QStringList lines = sectionHeaders.split('\n');
  // Only complete lines count: the text after the last line feed is not examined.
  for (int i = 0; i + 1 < lines.size(); ++i) {
    QString l = lines[i];
    if (l.endsWith('\r')) l.chop(1);
    const QStringList p = pieces(l);
    const int at = p.indexOf(QStringLiteral("ER_IROM1"));
    if (at >= 0 && at + 2 < p.size()) {
      romaddress = p[at + 2];
      return true;
    }
  }
  return false;
}

// Takes rows that split into exactly seven fields after their first colon, which drops the "12:"
// row number. A row is kept only when it is an OBJECT with a non-zero size, is not in section 1
// and does not sit at romaddress. The three lists grow together, so index i names one symbol in
// all of them. rows counts every seven-field row, whether it was kept or not.
SymbolLists parseSymbols(const QString& symbolTable, const QString& romaddress, int* rows) {
  SymbolLists out;
  int seen = 0;
  const QStringList lines = symbolTable.split('\n');
  for (int i = 0; i + 1 < lines.size(); ++i) {
    QString l = lines[i];
    if (l.endsWith('\r')) l.chop(1);
    const int colon = l.indexOf(':');
    const QStringList p = pieces(colon < 0 ? l : l.mid(colon + 1));
    if (p.size() != 7) continue;
    ++seen;
    // Value Size Type Bind Vis Ndx Name
    if (p[2] != QLatin1String("OBJECT") || p[1] == QLatin1String("0") || p[5] == QLatin1String("1") ||
        p[0] == romaddress)
      continue;
    out.names.append(p[6]);
    out.sizes.append(p[1]);
    out.addresses.append(p[0]);
  }
  if (rows) *rows = seen;
  return out;
}

// A tool's complaints are kept only as far as the user could read them.
static void keepErrors(ToolRun& run, const QByteArray& errors) {
  constexpr int kMaxErrors = 64 * 1024;
  // qMax keeps the count non-negative once the cap is reached, so later chunks append nothing.
  run.errors.append(errors.left(qMax(0, kMaxErrors - run.errors.size())));
}

ToolRun runTool(const QString& program, const QStringList& arguments, qint64 maxBytes) {
  ToolRun run;
  QProcess process;
  process.start(program, arguments, QIODevice::ReadOnly);
  // waitForStarted(-1) waits without a time limit; a program that cannot be started ends the run
  // here with empty output.
  if (!process.waitForStarted(-1)) {
    run.failure = messages::toolMissing(program);
    return run;
  }
  bool tooLarge = false;
  // The size check runs before appending, so output never grows past maxBytes; on overflow the
  // process is killed and the loop left.
  while (process.waitForReadyRead(-1)) {
    const QByteArray chunk = process.readAllStandardOutput();
    if (run.output.size() + chunk.size() > maxBytes) {
      tooLarge = true;
      process.kill();
      break;
    }
    run.output.append(chunk);
    keepErrors(run, process.readAllStandardError());
  }
  // Picks up what arrived after the last ready-read; in the oversized case it is cleared just
  // below.
  process.waitForFinished(-1);
  run.output.append(process.readAllStandardOutput());
  keepErrors(run, process.readAllStandardError());
  if (tooLarge) {
    run.output.clear();
    run.failure = messages::outputTooLarge(program);
  } else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    // Only the first line of the collected error text becomes the detail; with no error text the
    // exit code is shown instead.
    QString detail = QString::fromUtf8(run.errors).trimmed().section('\n', 0, 0);
    if (detail.isEmpty()) detail = QStringLiteral("exit code %1").arg(process.exitCode());
    run.failure = messages::toolFailed(program, detail);
  }
  return run;
}

// A symbol table of a large image is a few megabytes; this bounds what a broken tool may print.
static constexpr qint64 kMaxReadelfOutput = 256LL << 20;

Enumeration enumerateSymbols(const QString& imagePath, QString& romaddress) {
  Enumeration e;
  // Checked first, so an object file yields the not-linked message rather than an empty symbol
  // list.
  if (relocatableObject(imagePath)) {
    e.failure = messages::notLinkedImage();
    return e;
  }
  const ToolRun sections = runTool(
      QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), imagePath}, kMaxReadelfOutput);
  if (!sections.failure.isEmpty()) {
    e.failure = sections.failure;
    return e;
  }
  // The return value is ignored: when ER_IROM1 is absent, romaddress keeps its incoming value and
  // parseSymbols filters on that.
  parseRomAddress(QString::fromUtf8(sections.output), romaddress);
  const ToolRun symbols = runTool(QStringLiteral("readelf"),
                                  {QStringLiteral("-s"), QStringLiteral("-W"), imagePath}, kMaxReadelfOutput);
  if (!symbols.failure.isEmpty()) {
    e.failure = symbols.failure;
    return e;
  }
  int rows = 0;
  e.symbols = parseSymbols(QString::fromUtf8(symbols.output), romaddress, &rows);
  // Only the absence of any seven-field row sets this failure; rows that were all filtered out do
  // not.
  if (rows == 0) e.failure = messages::noSymbolTable();
  return e;
}

namespace messages {
QString toolMissing(const QString& program) {
  return QStringLiteral("无法运行%1，请确认已安装GNU Binutils并已将其加入系统路径！").arg(program);
}
QString toolFailed(const QString& program, const QString& detail) {
  return QStringLiteral("%1运行失败：%2").arg(program, detail);
}
QString outputTooLarge(const QString& program) {
  return QStringLiteral("%1输出过大，无法解析！").arg(program);
}
QString noSymbolTable() {
  return QStringLiteral("未能读取符号表，所选文件中没有可监视的全局变量！");
}
QString notElf() {
  return QStringLiteral("所选文件不是有效的ELF文件！");
}
QString notLinkedImage() {
  return QStringLiteral("所选文件不是链接后的映像文件！");
}
QString noDebugInfo() {
  return QStringLiteral("所选ELF文件不含调试信息，无法解析全局变量类型！");
}
QString listingShape() {
  return QStringLiteral("调试信息格式异常，部分全局变量的类型可能不完整！");
}
}  // namespace messages

}  // namespace tarnvel::elf
