// Whether tarnvel-capture keeps up with the probe: sweeps per second of
// `globals` writing its CSV to a file, the program run as a user runs it,
// against the simulated probe in this process over loopback TCP, for both
// probe models at 10 MHz and 1, 10 and 100 four-byte variables 256 bytes apart
// (never merged into one read: the layout bench_global_tab samples).
//
// Rate: sweeps per second of the simulator's modelled timeline (what the
// modelled probe takes for the traffic the program sent), as bench_global_tab
// measures the tab. Start-up (reading the image, the connection sequence)
// would weigh on a short run, so two runs of different durations are taken
// and their difference counted: rows written, modelled seconds, and the CPU
// seconds of the program (wait4), whose difference per sweep is the CPU cost
// of a sweep. Each rate is printed beside the probe model's bound for that
// many sweeps (dapsim::bench::sweepBoundSeconds); a rate above it fails the program.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "dapsim/Bounds.h"
#include "dapsim/BenchReport.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"

extern char** environ;

using namespace tarnvel;

namespace {

struct Run {
  bool ok = false;
  long rows = 0;
  double modelled = 0, cpu = 0, wall = 0;
};

Run runCapture(dapsim::SimProbe& sim, const std::vector<std::string>& args, const QString& csv) {
  Run r;
  std::vector<char*> argv;
  std::string program = TARNVEL_CAPTURE;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  sim.resetCounters();
  QElapsedTimer wall;
  wall.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return r;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall = wall.nsecsElapsed() / 1e9;
  r.modelled = sim.counters().modelledSeconds();
  r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_capture: tarnvel-capture ended with status %d\n", WEXITSTATUS(status));
    return r;
  }
  QFile f(csv);
  if (!f.open(QIODevice::ReadOnly)) return r;
  r.rows = long(f.readAll().count('\n')) - 1;  // the header
  r.ok = r.rows > 0;
  return r;
}

bool measure(const dapsim::ProbeModel& model, uint32_t clock, int n, const QString& dir) {
  dapsim::SimProbe sim(model);
  dapsim::ServerOptions options;
  options.port = 0;
  dapsim::Server server(sim, options);
  std::string error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "bench_capture: %s\n", error.c_str());
    return false;
  }
  const std::string name =
      "capture_" + model.name + "_" + std::to_string(clock / 1000000) + "MHz_" + std::to_string(n) + "vars";
  const QString csv = dir + "/sweeps.csv";
  std::vector<std::string> args{"globals", TARNVEL_BENCH_SLOTS};
  for (int i = 0; i < n; ++i) args.push_back("slots[" + std::to_string(i) + "][0]");
  const std::vector<std::string> common{"--probe", "127.0.0.1:" + std::to_string(server.port()), "--clock",
                                        clock == 10000000 ? "10MHz" : "1MHz", "--quiet", "--out", csv.toStdString(),
                                        "--duration"};
  args.insert(args.end(), common.begin(), common.end());
  args.push_back("1s");
  const Run shorter = runCapture(sim, args, csv);
  args.back() = "3s";
  const Run longer = runCapture(sim, args, csv);
  if (!shorter.ok || !longer.ok || longer.rows <= shorter.rows + 2 * long(model.packetCount) + 1 ||
      longer.modelled <= shorter.modelled) {
    std::fprintf(stderr, "bench_capture: %s: no sweeps to count (%ld, %ld rows)\n", name.c_str(), shorter.rows,
                 longer.rows);
    return false;
  }
  // A run's stop may leave sweeps whose traffic the simulator counted but
  // which were never written: at most `packet count` in flight and as many
  // waiting for room in the hand-over. So the whole sweeps whose traffic the
  // difference holds are at least the rows' difference less twice that.
  const double sweeps = double(longer.rows - shorter.rows - 2 * long(model.packetCount));
  const double modelled = longer.modelled - shorter.modelled;
  const double rate = sweeps / modelled;
  const double hostRate = sweeps / std::max(modelled, longer.wall - shorter.wall);
  const double bound = 1.0 / dapsim::bench::sweepBoundSeconds(size_t(n), model, clock, int(sweeps));
  bool ok = true;
  dapsim::bench::print(name + "_sweeps_per_s", rate, "1/s");
  ok &= dapsim::bench::reportBound("bench_capture", name, rate, bound, "1/s");
  dapsim::bench::print(name + "_host_sweeps_per_s", hostRate, "1/s");
  ok &= dapsim::bench::reportBound("bench_capture", name + "_host", hostRate, bound, "1/s");
  dapsim::bench::print(name + "_cpu_per_sweep", (longer.cpu - shorter.cpu) / sweeps * 1e6, "us");
  return ok;
}

}  // namespace

int main() {
  QTemporaryDir dir;
  bool ok = dir.isValid();
  for (const dapsim::ProbeModel& model : {dapsim::ProbeModel::fullSpeedHid(), dapsim::ProbeModel::highSpeedBulk()})
    for (int n : {1, 10, 100}) ok = measure(model, 10000000u, n, dir.path()) && ok;
  return ok ? 0 : 1;
}
