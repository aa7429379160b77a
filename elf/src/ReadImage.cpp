#include "elf/Symbols.h"
#include "elf/TypeReader.h"

namespace tarnvel::elf {

// The listing of a large image is some tens of megabytes; this bounds what a broken tool may print.
static constexpr qint64 kMaxListing = 1LL << 30;

QByteArray GetDebugInfo(const QString& imagePath, QString& failure, QByteArray* warnings) {
  ToolRun run = runTool(QStringLiteral("objdump"), {QStringLiteral("--dwarf=info"), imagePath}, kMaxListing);
  failure = run.failure;
  if (warnings) *warnings = run.errors;
  return run.output;
}

ReadResult readImage(const SymbolLists& symbols, const QString& imagePath,
                     const std::function<void(const QString&)>& progress) {
  ReadResult result;
  QString listingFailure;
  const QByteArray output = GetDebugInfo(imagePath, listingFailure);
  const UnitWalk walk = walkUnits(imagePath);
  IndexedListing listing(parseListing(output));
  TypeReader reader(listing);
  result.groups = reader.GetType(walk, matchNames(walk, symbols), symbols, progress);
  // The image's own fault says more than the tool's complaint about it.
  if (!walk.failure.isEmpty())
    result.failure = walk.failure;
  else if (!listingFailure.isEmpty())
    result.failure = listingFailure;
  // A damaged image reads only in part: the walk stopped early (an entry or a unit it could not
  // read), or a record's entry or a type it refers to is missing from the listing or lacks the
  // shapes the reader needs. What objdump says on its error output is not evidence of loss: it
  // complains about images it lists in full (null entries padding an assembler's unit, forms it
  // does not expect in some attributes), and every entry a record needs is looked up anyway.
  else if (walk.damaged || reader.problems() > 0 || (!result.groups.isEmpty() && listing.lines().isEmpty()))
    result.failure = messages::listingShape();
  return result;
}

}  // namespace tarnvel::elf
