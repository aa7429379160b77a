// tarnvel-capture: the three sources of the tabs without a window, for
// scripts, CI and test benches. Built on the tabs' own libraries (the probe
// connection, the sampling and receive threads, the decoders, the write
// codec); no widget code.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "capture/Arguments.h"
#include "capture/GlobalsCapture.h"
#include "capture/OutputWriter.h"
#include "capture/PrintCapture.h"
#include "capture/ProbeChoice.h"
#include "capture/Status.h"
#include "capture/UartCapture.h"
#include "capture/VariableIndex.h"
#include "common/Settings.h"
#include "elf/Symbols.h"
#include "elf/TypeReader.h"
#include "probe/Connection.h"

using namespace tarnvel;
using namespace tarnvel::capture;

namespace {

// The text ends mid-sentence; printUsage completes it with the clock choices and the default.
const char kUsage[] =
    "usage: tarnvel-capture COMMAND [ARGUMENTS]\n"
    "\n"
    "  probes\n"
    "      the probe list as the tabs see it (USB probes, then the network probes of\n"
    "      config.ini): product name, kind (usb or network) and where, one per line\n"
    "  vars IMAGE.elf [--filter TEXT] [--json]\n"
    "      the image's globals with type, size and address, members and array\n"
    "      elements by their full names (g_motor.position, grid[1][2]); a name that\n"
    "      several source files define is qualified by its file (main.c:s_count)\n"
    "  globals IMAGE.elf NAME... [--probe NAME|HOST:PORT] [--clock 1MHz]\n"
    "          [--reset none|soft|hard] [--duration 10s | --sweeps N]\n"
    "          [--write NAME=VALUE]... [--out FILE.csv | -]\n"
    "      samples the named globals as fast as the probe allows: CSV with the header\n"
    "      time_s,NAME,... and one row per sweep, values as the monitor's log writes\n"
    "      them; each --write is written (typed as in the table) before sampling\n"
    "  print [--probe NAME|HOST:PORT] [--clock 1MHz] [--address 0x20000000]\n"
    "        [--terminals 0,3,5] [--duration 10s] [--out DIR | -]\n"
    "      the SWD print: to standard output one CSV stream terminal,index,value,text\n"
    "      (numbers as samples, other texts quoted); to a folder terminal<N>.csv\n"
    "      (index,value) and terminal<N>.txt (the texts as printed) per terminal\n"
    "  uart PORT [--baud 256000] [--type int8|uint8|int16|uint16|int32|uint32]\n"
    "       [--duration 10s] [--out FILE.csv | -]\n"
    "      decoded frames as CSV: time_s,ch0,...,ch9\n"
    "\n"
    "Every capture runs until its --duration (10s, 500ms, 2m), its --sweeps, Ctrl-C\n"
    "or SIGTERM, or until the source is lost. --out - (the default) is standard\n"
    "output. Progress goes to standard error when it is a terminal; --quiet\n"
    "silences it. The SWD clock (--clock) is one of\n  ";

const char kStatuses[] = "\nExit status:\n";

void printUsage(FILE* to) {
  std::fputs(kUsage, to);
  std::fprintf(to, "%s (default 1MHz).\n", clockChoices().toUtf8().constData());
  std::fputs(kStatuses, to);
  std::fputs(statusTable(), to);
}

// Always returns Status::Usage, so callers can return its result directly.
int usageError(const QString& message) {
  std::fprintf(stderr, "tarnvel-capture: %s\n(tarnvel-capture --help shows the usage)\n", message.toLocal8Bit().constData());
  return Status::Usage;
}

// SIGINT and SIGTERM reach the event loop through a pipe.
int signalPipe[2] = {-1, -1};

// Only write, which is async-signal-safe, is called here. The pipe is non-blocking, so a full pipe
// drops the byte instead of blocking the handler.
void onSignal(int) {
  const char byte = 1;
  const ssize_t n = ::write(signalPipe[1], &byte, 1);
  (void)n;
}

bool installSignals() {
  // Both ends are close-on-exec, and the read end is drained without blocking.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes system calls interrupted by these signals resume instead of failing.
  sa.sa_flags = SA_RESTART;
  // A reader that went away (a closed pipe) is an output failure, not a kill.
  ::signal(SIGPIPE, SIG_IGN);
  // Returns false if either handler cannot be installed.
  return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

QString byteText(uint64_t bytes) {
  // Below 10 KiB the exact byte count is shown; 20000 bytes shows "19 KiB", by integer division.
  if (bytes < 10 * 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 10 * 1024 * 1024) return QStringLiteral("%1 KiB").arg(bytes / 1024);
  return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

// Runs a capture to its end in the event loop: flush every half second,
// progress, the duration, the signals.
int run(QCoreApplication& app, Capture& capture, std::optional<double> seconds, bool quiet) {
  // Progress is shown only when standard error is a terminal and --quiet was not given.
  const bool progress = !quiet && ::isatty(STDERR_FILENO);
  QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopper, &QSocketNotifier::activated, &capture, [&] {
    char bytes[16];
    // Reads until the non-blocking pipe is empty, so several signals lead to one end.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    capture.end(Status::Done);
  });
  int status = Status::Done;
  bool done = false;
  // Records the final status and leaves the event loop. done also covers an end that comes before
  // exec, where exit alone has no effect.
  QObject::connect(&capture, &Capture::finished, &app, [&](int s) {
    status = s;
    done = true;
    app.exit(s);
  });
  const Status started = capture.begin();
  if (started != Status::Done || capture.ended()) {
    if (!capture.message().isEmpty())
      std::fprintf(stderr, "tarnvel-capture: %s\n", capture.message().toLocal8Bit().constData());
    // begin can return Done while the capture has already ended; the capture's own status is
    // preferred then.
    return capture.status() != Status::Done ? capture.status() : started;
  }
  QElapsedTimer clock;
  clock.start();
  QTimer flush;
  // Flushes the outputs every half second from the event loop.
  QObject::connect(&flush, &QTimer::timeout, &capture, &Capture::flush);
  flush.start(500);
  QTimer shown;
  auto show = [&] {
    const double s = clock.elapsed() / 1000.0;
    // The \r rewrites the same line each time; the rate is records divided by elapsed seconds.
    std::fprintf(stderr, "\r%8.1f s  %llu %s  %.0f %s/s  %s written   ", s, (unsigned long long)capture.records(),
                 capture.unit(), s > 0 ? capture.records() / s : 0.0, capture.unit(),
                 byteText(capture.bytesWritten()).toUtf8().constData());
  };
  if (progress) {
    QObject::connect(&shown, &QTimer::timeout, &capture, show);
    shown.start(500);
  }
  QTimer limit;
  limit.setSingleShot(true);
  limit.setTimerType(Qt::PreciseTimer);
  if (seconds) {
    QObject::connect(&limit, &QTimer::timeout, &capture, [&] { capture.end(Status::Done); });
    // The duration in milliseconds is clamped at 2e9 to fit an int, so 10s gives 10000.
    // PreciseTimer keeps the end close to the asked time.
    limit.start(int(std::min(*seconds * 1000.0, 2e9)));
  }
  // If finished already fired, the loop is not entered, because it would never be told to exit.
  if (!done) app.exec();
  if (progress) {
    // One last progress line, then a newline so later text starts on its own line.
    show();
    std::fputc('\n', stderr);
  }
  if (!capture.message().isEmpty())
    std::fprintf(stderr, "tarnvel-capture: %s\n", capture.message().toLocal8Bit().constData());
  return status;
}

// The image's records, or the usage status with the message printed.
bool readImage(const QString& image, QList<elf::PathParameter>* groups) {
  QString romaddress = QStringLiteral("00000000");
  // Reading the types runs only if the symbols were enumerated. An image that yields no groups
  // gets the no-debug-information message.
  const elf::Enumeration e = elf::enumerateSymbols(image, romaddress);
  QString failure = e.failure;
  if (failure.isEmpty()) {
    const elf::ReadResult r = elf::readImage(e.symbols, image);
    failure = r.failure;
    *groups = r.groups;
    if (failure.isEmpty() && groups->isEmpty()) failure = elf::messages::noDebugInfo();
  }
  if (failure.isEmpty()) return true;
  // The message is printed here, so callers only return Status::Usage.
  usageError(QStringLiteral("%1: %2").arg(image, failure));
  return false;
}

int probesCommand(const QStringList& args) {
  if (!args.isEmpty()) return usageError(QStringLiteral("probes: unexpected argument %1").arg(args.first()));
  const dap::ProbeList probes = probe::defaultEnumerator()();
  const QByteArray text = probeLines(probes).toUtf8();
  // The list, even an empty one, is written before the empty case is reported as NoProbe.
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  if (text.isEmpty()) {
    std::fprintf(stderr, "tarnvel-capture: no probe found\n");
    return Status::NoProbe;
  }
  return std::fflush(stdout) == 0 ? Status::Done : Status::OutputFailed;
}

int varsCommand(const QStringList& args) {
  CommandLine cl;
  QString error;
  // --filter takes a value and --json is a flag; without --filter every entry is listed.
  if (!splitCommandLine(args, {"--filter"}, {"--json"}, {}, &cl, &error)) return usageError(error);
  if (cl.positional.size() != 1) return usageError(QStringLiteral("vars takes one image file"));
  QList<elf::PathParameter> groups;
  if (!readImage(cl.positional.first(), &groups)) return Status::Usage;
  const QList<VariableEntry> entries = listVariables(groups, cl.value("--filter"));
  const QByteArray text = cl.has("--json") ? QJsonDocument(variablesJson(entries)).toJson(QJsonDocument::Indented)
                                           : variablesText(entries).toUtf8();
  // A short write or a failed flush of standard output gives OutputFailed.
  if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tarnvel-capture: standard output: write failed\n");
    return Status::OutputFailed;
  }
  return Status::Done;
}

bool takeDuration(const CommandLine& cl, std::optional<double>* seconds) {
  if (!cl.has("--duration")) return true;
  *seconds = parseDuration(cl.value("--duration"));
  if (!*seconds) {
    usageError(QStringLiteral("--duration %1: not a duration (10s, 500ms, 2m)").arg(cl.value("--duration")));
    return false;
  }
  return true;
}

bool takeClock(const CommandLine& cl, uint32_t* hz) {
  if (!cl.has("--clock")) return true;
  const std::optional<uint32_t> c = parseClock(cl.value("--clock"));
  if (!c) {
    usageError(QStringLiteral("--clock %1: not one of %2").arg(cl.value("--clock"), clockChoices()));
    return false;
  }
  *hz = *c;
  return true;
}

int globalsCommand(QCoreApplication& app, const QStringList& args) {
  CommandLine cl;
  QString error;
  // --write is both a valued option and repeatable, so each occurrence is kept in order.
  if (!splitCommandLine(args, {"--probe", "--clock", "--reset", "--duration", "--sweeps", "--out", "--write"},
                        {"--quiet"}, {"--write"}, &cl, &error))
    return usageError(error);
  if (cl.positional.isEmpty()) return usageError(QStringLiteral("globals needs an image file and variable names"));
  GlobalsOptions o;
  o.image = cl.positional.first();
  o.names = cl.positional.mid(1);
  o.probe = cl.value("--probe");
  o.out = cl.value("--out", QStringLiteral("-"));
  o.enumerate = probe::defaultEnumerator();
  o.hz = probe::clockHz(probe::kDefaultClockIndex);
  if (!takeClock(cl, &o.hz)) return Status::Usage;
  if (cl.has("--reset")) {
    const auto r = parseReset(cl.value("--reset"));
    if (!r) return usageError(QStringLiteral("--reset %1: not none, soft or hard").arg(cl.value("--reset")));
    o.reset = *r;
  }
  std::optional<double> seconds;
  if (!takeDuration(cl, &seconds)) return Status::Usage;
  if (cl.has("--sweeps")) {
    // The sweep count is limited to 2^62; --sweeps and --duration are mutually exclusive.
    o.sweeps = parseCount(cl.value("--sweeps"), uint64_t(1) << 62);
    if (!o.sweeps) return usageError(QStringLiteral("--sweeps %1: not a whole number from 1").arg(cl.value("--sweeps")));
    if (seconds) return usageError(QStringLiteral("--sweeps and --duration: give one of them"));
  }
  for (const QString& w : cl.values("--write")) {
    const int eq = w.indexOf(QLatin1Char('='));
    // eq <= 0 refuses both a missing '=' and an empty name.
    if (eq <= 0) return usageError(QStringLiteral("--write %1: not NAME=VALUE").arg(w));
    o.writes.append({w.left(eq).trimmed(), w.mid(eq + 1).trimmed()});
  }
  GlobalsCapture capture(o);
  return run(app, capture, seconds, cl.has("--quiet"));
}

int printCommand(QCoreApplication& app, const QStringList& args) {
  CommandLine cl;
  QString error;
  if (!splitCommandLine(args, {"--probe", "--clock", "--address", "--terminals", "--duration", "--out"}, {"--quiet"},
                        {}, &cl, &error))
    return usageError(error);
  if (!cl.positional.isEmpty()) return usageError(QStringLiteral("print: unexpected argument %1").arg(cl.positional.first()));
  PrintOptions o;
  o.probe = cl.value("--probe");
  o.out = cl.value("--out", QStringLiteral("-"));
  o.enumerate = probe::defaultEnumerator();
  o.hz = probe::clockHz(probe::kDefaultClockIndex);
  if (!takeClock(cl, &o.hz)) return Status::Usage;
  // The tab's search start: Address/default_address of config.ini unless given.
  o.address = cl.value("--address", common::settings::value(QStringLiteral("Address/default_address"),
                                                             QStringLiteral("0x20000000"))
                                        .toString());
  // The address is only checked here; it is kept as text in o.address.
  if (!parseAddress(o.address)) return usageError(QStringLiteral("--address %1: not a hexadecimal address").arg(o.address));
  if (cl.has("--terminals")) {
    const auto t = parseTerminals(cl.value("--terminals"));
    if (!t) return usageError(QStringLiteral("--terminals %1: not a list of terminals 0 to 15").arg(cl.value("--terminals")));
    o.terminals = *t;
  }
  std::optional<double> seconds;
  if (!takeDuration(cl, &seconds)) return Status::Usage;
  PrintCapture capture(o);
  return run(app, capture, seconds, cl.has("--quiet"));
}

int uartCommand(QCoreApplication& app, const QStringList& args) {
  CommandLine cl;
  QString error;
  if (!splitCommandLine(args, {"--baud", "--type", "--duration", "--out"}, {"--quiet"}, {}, &cl, &error))
    return usageError(error);
  if (cl.positional.size() != 1) return usageError(QStringLiteral("uart takes one port"));
  UartOptions o;
  o.port = cl.positional.first();
  o.out = cl.value("--out", QStringLiteral("-"));
  if (cl.has("--baud")) {
    // Baud rates up to 100000000 are accepted, then narrowed to qint32.
    const auto b = parseCount(cl.value("--baud"), 100000000);
    if (!b) return usageError(QStringLiteral("--baud %1: not a baud rate").arg(cl.value("--baud")));
    o.baud = qint32(*b);
  }
  if (cl.has("--type")) {
    const auto t = parseUartType(cl.value("--type"));
    if (!t) return usageError(QStringLiteral("--type %1: not int8, uint8, int16, uint16, int32 or uint32").arg(cl.value("--type")));
    o.type = *t;
  }
  std::optional<double> seconds;
  if (!takeDuration(cl, &seconds)) return Status::Usage;
  UartCapture capture(o);
  return run(app, capture, seconds, cl.has("--quiet"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) {
    printUsage(stderr);
    return Status::Usage;
  }
  const QString command = args.takeFirst();
  if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
    printUsage(stdout);
    return Status::Done;
  }
  if (command == QLatin1String("--version")) {
    std::printf("tarnvel-capture %s\n", TARNVEL_VERSION);
    return Status::Done;
  }
  // --help anywhere after the command prints the full usage and succeeds.
  if (args.contains(QStringLiteral("--help"))) {
    printUsage(stdout);
    return Status::Done;
  }
  // Data go to the saved standard output; what the libraries print on
  // standard output (a failure text of a worker thread) goes to standard error.
  const int data = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // probes and vars write to standard output with stdio directly, so it is left in place for them.
  // If the duplicate failed, nothing is redirected.
  if (data >= 0 && command != QLatin1String("probes") && command != QLatin1String("vars")) {
    // Flushed first so bytes already buffered reach the original standard output before descriptor
    // 1 becomes standard error.
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // The saved descriptor is handed to OutputWriter for the capture's data.
    OutputWriter::setStandardOutput(data);
  }
  if (command == QLatin1String("probes")) return probesCommand(args);
  if (command == QLatin1String("vars")) return varsCommand(args);
  // A capture ends on Ctrl-C and SIGTERM with its rows written; the listings just end.
  if (!installSignals()) {
    std::fprintf(stderr, "tarnvel-capture: cannot install the signal handlers\n");
    return 1;  // the system refused a pipe: none of the documented reasons
  }
  if (command == QLatin1String("globals")) return globalsCommand(app, args);
  if (command == QLatin1String("print")) return printCommand(app, args);
  if (command == QLatin1String("uart")) return uartCommand(app, args);
  // Anything else is a usage error naming the command.
  return usageError(QStringLiteral("unknown command %1").arg(command));
}
