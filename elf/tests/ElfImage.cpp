/*
 * Reads an image with libelf into two tables, independently of the readelf-based reading. The
 * first holds each PROGBITS section's address and bytes by section index. The second holds every
 * named symbol from the symbol tables, with all same-named symbols in one map and the first of
 * each name in another. words joins the two tables by reading a symbol's bytes from its own
 * section. ok_ becomes true only once a named symbol is read, so an unopenable file or one without
 * symbols reports not ok.
 */
#include "ElfImage.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

namespace tarnvel::elf::check {

ElfImage::ElfImage(const QString& path) {
  // libelf needs a version set before elf_begin.
  elf_version(EV_CURRENT);
  const int fd = open(path.toLocal8Bit().constData(), O_RDONLY);
  if (fd < 0) return;
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  Elf_Scn* scn = nullptr;
  while (elf && (scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    const int index = int(elf_ndxscn(scn));
    if (shdr.sh_type == SHT_PROGBITS && data && data->d_buf)
      sections_.insert(index, {quint32(shdr.sh_addr),
                               QByteArray(static_cast<const char*>(data->d_buf), int(data->d_size))});
    if (shdr.sh_type != SHT_SYMTAB || !data) continue;
    // A zero entry size would divide by zero, so such a table is treated as empty.
    const size_t count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
    for (size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, int(i), &sym)) continue;
      const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
      if (!name || !*name) continue;
      ElfSymbol s{quint32(sym.st_value), quint32(sym.st_size), GELF_ST_TYPE(sym.st_info), sym.st_shndx};
      const QString key = QString::fromUtf8(name);
      symbols_.insert(key, s);
      if (!first_.contains(key)) first_.insert(key, s);
      ok_ = true;
    }
  }
  if (elf) elf_end(elf);
  close(fd);
}

const ElfSymbol* ElfImage::symbol(const QString& name) const {
  const auto it = first_.constFind(name);
  return it == first_.constEnd() ? nullptr : &*it;
}

std::vector<quint32> ElfImage::words(const QString& name) const {
  std::vector<quint32> out;
  const ElfSymbol* s = symbol(name);
  if (!s || !sections_.contains(s->section)) return out;
  const auto& [address, bytes] = sections_[s->section];
  // The symbol's position within its section's bytes.
  const qint64 at = qint64(s->value) - address;
  // Only whole words inside both the symbol's size and the section are read, so a 10-byte symbol
  // yields two words.
  for (qint64 i = at; i + 4 <= at + s->size && i + 4 <= bytes.size(); i += 4)
    out.push_back(quint32(quint8(bytes[int(i)])) | quint32(quint8(bytes[int(i + 1)])) << 8 |
                  quint32(quint8(bytes[int(i + 2)])) << 16 | quint32(quint8(bytes[int(i + 3)])) << 24);
  return out;
}

}  // namespace tarnvel::elf::check
