// Time from image path to compile-unit groups on the large generated image (5,000 globals over 200
// compile units), with the indexed listing, and with the plain procedure (every lookup scanned from
// the top of the listing) on the same image. Prints BENCH lines; fails when the two disagree.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "PlainListing.h"
#include "elf/Symbols.h"
#include "elf/TypeReader.h"

using namespace tarnvel::elf;

namespace {

int count(const QList<PathParameter>& groups) {
  int n = 0;
  for (const PathParameter& g : groups) n += g.params.size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString image = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TARNVEL_FIXTURE_LARGE);

  std::vector<double> runs;
  QList<PathParameter> groups;
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer t;
    t.start();
    QString rom = QStringLiteral("00000000");
    const Enumeration e = enumerateSymbols(image, rom);
    const ReadResult r = readImage(e.symbols, image);
    runs.push_back(t.nsecsElapsed() / 1e9);
    if (!e.failure.isEmpty() || !r.failure.isEmpty()) {
      std::fprintf(stderr, "reading %s failed: %s %s\n", qPrintable(image), qPrintable(e.failure),
                   qPrintable(r.failure));
      return 1;
    }
    groups = r.groups;
  }
  std::sort(runs.begin(), runs.end());
  const double indexed = runs[runs.size() / 2];

  QElapsedTimer t;
  t.start();
  QString rom = QStringLiteral("00000000");
  const Enumeration e = enumerateSymbols(image, rom);
  QString failure;
  const QStringList lines = parseListing(GetDebugInfo(image, failure));
  const UnitWalk walk = walkUnits(image);
  check::PlainListing plain(lines);
  TypeReader reader(plain);
  const QList<PathParameter> plainGroups =
      reader.GetType(walk, check::plainMatchNames(walk, e.symbols), e.symbols);
  const double plainSeconds = t.nsecsElapsed() / 1e9;

  if (!(plainGroups == groups)) {
    std::fprintf(stderr, "the indexed and the plain procedure disagree\n");
    return 1;
  }
  std::printf("image: %s, %d records in %d groups, %d listing lines\n", qPrintable(image), count(groups),
              int(groups.size()), int(lines.size()));
  std::printf("BENCH elf_large_path_to_groups %.3f s\n", indexed);
  std::printf("BENCH elf_large_plain_procedure %.3f s\n", plainSeconds);
  std::printf("BENCH elf_large_speedup %.1f x\n", plainSeconds / indexed);
  return 0;
}
