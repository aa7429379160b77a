// Reads a firmware image's symbols and initialised data with libelf, independently of readelf,
// objdump and the type reader, so tests can check them against the compiler's own view.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

namespace tarnvel::elf::check {

struct ElfSymbol {
  quint32 value = 0;
  quint32 size = 0;
  int type = 0;  // STT_*
  int section = 0;
};

class ElfImage {
 public:
  explicit ElfImage(const QString& path);
  bool ok() const { return ok_; }
  // The first symbol of that name.
  const ElfSymbol* symbol(const QString& name) const;
  QList<ElfSymbol> symbols(const QString& name) const { return symbols_.values(name); }
  // The 32-bit little-endian words stored at a symbol in its section.
  std::vector<quint32> words(const QString& name) const;

 private:
  bool ok_ = false;
  QMultiHash<QString, ElfSymbol> symbols_;
  QHash<QString, ElfSymbol> first_;
  QHash<int, QPair<quint32, QByteArray>> sections_;  // index -> (address, bytes)
};

}  // namespace tarnvel::elf::check
