// The listing lookups done the plain way: every reference and every name is searched from the top
// of the listing, every range by walking forward. Slow on real images (listing length times
// lookups), kept as the oracle the indexed listing must agree with.
#pragma once

#include <algorithm>

#include "elf/DwarfListing.h"
#include "elf/TypeReader.h"

namespace tarnvel::elf::check {

class PlainListing : public ListingQueries {
 public:
  explicit PlainListing(QStringList lines) : lines_(std::move(lines)) {}
  const QStringList& lines() const override { return lines_; }

  int headerLine(const QString& offset) const override {
    for (int i = 0; i < lines_.size(); ++i) {
      const QString own = line::headerOffset(lines_[i]);
      if (!own.isNull() && own == offset) return i;
    }
    return -1;
  }

  int nameLine(const QString& name) const override {
    int last = -1;
    for (int i = 0; i < lines_.size(); ++i) {
      if (!line::isNameLine(lines_[i], name)) continue;
      last = i;
      if (i > 0 && lines_[i - 1].contains(QLatin1String("DW_TAG_variable"))) return i;
    }
    return last;
  }

  int ownEnd(int at) const override {
    int i = at + 1;
    while (i < lines_.size() && line::firstDepth(lines_[i]) < 0) ++i;
    return i;
  }

  int subtreeEnd(int at) const override {
    const QString markers = line::depthMarkers(lines_[at]);
    for (int i = at + 1; i < lines_.size(); ++i)
      if (line::depthMarkers(lines_[i]) == markers) return i;
    return at + 1;
  }

 private:
  QStringList lines_;
};

// The name matching done the plain way: every walk entry against every symbol in list order.
inline std::vector<Match> plainMatchNames(const UnitWalk& walk, const SymbolLists& symbols) {
  const QStringList& names = symbols.names;
  std::vector<std::pair<int, int>> found;  // (entry, symbol)
  QVector<bool> done(names.size(), false);
  QStringList defined;
  for (int e = 0; e < int(walk.entries.size()); ++e) {
    const auto& entry = walk.entries[e];
    if (!entry.variable || !entry.hasAddress) continue;
    for (int s = 0; s < names.size(); ++s) {
      if (entry.name != names[s].toUtf8() || symbols.addresses[s].toULongLong(nullptr, 16) != entry.address) continue;
      if (!done[s]) {
        done[s] = true;
        found.push_back({e, s});
        defined << names[s];
      }
      break;
    }
  }
  QStringList taken;
  for (int e = 0; e < int(walk.entries.size()); ++e) {
    const auto& entry = walk.entries[e];
    if (entry.located) continue;
    for (int s = 0; s < names.size(); ++s) {
      if (entry.name != names[s].toUtf8()) continue;
      if (!defined.contains(names[s]) && !taken.contains(names[s])) {
        taken << names[s];
        found.push_back({e, s});
      }
      break;
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<Match> matches;
  for (const auto& [e, s] : found) matches.push_back({e, s});
  return matches;
}

}  // namespace tarnvel::elf::check
