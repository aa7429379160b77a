// The ELF reader's side of the type reader: which debug entries carry which names, in which unit.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <vector>

#include "elf/TypeReader.h"

namespace tarnvel::elf {

QString unitPath(const QString& compDir, const QString& name) {
  const bool absolute = name.startsWith('/') || name.startsWith('\\') ||
                        (name.size() > 1 && name[1] == ':' && name[0].isLetter());
  if (absolute || compDir.isEmpty()) return name;
  // Keep the separator style of the folder the compiler recorded.
  const QChar separator = compDir.contains('\\') && !compDir.contains('/') ? QChar('\\') : QChar('/');
  if (compDir.endsWith(separator)) return compDir + name;
  return compDir + separator + name;
}

namespace {

// Far more debug entries than the largest firmware image holds.
constexpr long kMaxEntries = 50'000'000;

struct ElfFile {
  int fd = -1;
  Elf* elf = nullptr;
  Dwarf* dwarf = nullptr;
  ~ElfFile() {
    if (dwarf) dwarf_end(dwarf);
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

QString attrString(Dwarf_Die* die, unsigned int name) {
  Dwarf_Attribute attr;
  if (!dwarf_attr(die, name, &attr)) return QString();
  const char* text = dwarf_formstring(&attr);
  return text ? QString::fromUtf8(text) : QString();
}

// Where an entry's DW_AT_location puts it: nowhere (no location), at a fixed address (a single
// DW_OP_addr, or its indexed form), or elsewhere (the stack, a register, a location list).
struct Location {
  bool located = false;
  bool hasAddress = false;
  quint64 address = 0;
};

Location locationOf(Dwarf_Die* die) {
  Location where;
  Dwarf_Attribute attr;
  if (!dwarf_attr(die, DW_AT_location, &attr)) return where;
  where.located = true;
  Dwarf_Op* ops = nullptr;
  size_t count = 0;
  // A location that libdw cannot read as one expression (a location list) is not an address.
  if (dwarf_getlocation(&attr, &ops, &count) != 0 || count != 1) return where;
  if (ops[0].atom == DW_OP_addr) {
    where.hasAddress = true;
    where.address = ops[0].number;
  } else if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
    Dwarf_Attribute indexed;
    Dwarf_Addr address = 0;
    if (dwarf_getlocation_attr(&attr, &ops[0], &indexed) == 0 && dwarf_formaddr(&indexed, &address) == 0) {
      where.hasAddress = true;
      where.address = address;
    }
  }
  return where;
}

}  // namespace

bool relocatableObject(const QString& imagePath) {
  elf_version(EV_CURRENT);
  ElfFile file;
  file.fd = open(imagePath.toLocal8Bit().constData(), O_RDONLY);
  if (file.fd < 0) return false;
  file.elf = elf_begin(file.fd, ELF_C_READ_MMAP, nullptr);
  GElf_Ehdr header;
  return file.elf && elf_kind(file.elf) == ELF_K_ELF && gelf_getehdr(file.elf, &header) &&
         header.e_type == ET_REL;
}

UnitWalk walkUnits(const QString& imagePath) {
  UnitWalk walk;
  elf_version(EV_CURRENT);
  ElfFile file;
  file.fd = open(imagePath.toLocal8Bit().constData(), O_RDONLY);
  if (file.fd < 0) {
    walk.failure = messages::notElf();
    return walk;
  }
  file.elf = elf_begin(file.fd, ELF_C_READ_MMAP, nullptr);
  if (!file.elf || elf_kind(file.elf) != ELF_K_ELF) {
    walk.failure = messages::notElf();
    return walk;
  }
  // An object file's addresses are offsets into sections that the linker has not placed yet.
  GElf_Ehdr header;
  if (gelf_getehdr(file.elf, &header) && header.e_type == ET_REL) {
    walk.failure = messages::notLinkedImage();
    return walk;
  }
  file.dwarf = dwarf_begin_elf(file.elf, DWARF_C_READ, nullptr);
  if (!file.dwarf) {
    walk.failure = messages::noDebugInfo();
    return walk;
  }

  // libdw tells the end of a list (1) from a failure to read it (-1): a failure means a damaged
  // image, whose walk is reported as partial instead of being taken for the end.
  Dwarf_CU* cu = nullptr;
  Dwarf_CU* next = nullptr;
  Dwarf_Half version = 0;
  uint8_t unitType = 0;
  Dwarf_Die unitDie;
  Dwarf_Die subDie;
  std::vector<Dwarf_Die> stack;
  std::vector<Dwarf_Die> children;
  long visited = 0;
  int more = 0;
  while ((more = dwarf_get_units(file.dwarf, cu, &next, &version, &unitType, &unitDie, &subDie)) == 0) {
    cu = next;
    const int unit = walk.unitPaths.size();
    walk.unitPaths.append(unitPath(attrString(&unitDie, DW_AT_comp_dir), attrString(&unitDie, DW_AT_name)));
    // Depth first, each entry before its children; every entry's direct children are examined
    // when the walk reaches it.
    stack.assign(1, unitDie);
    while (!stack.empty()) {
      Dwarf_Die entry = stack.back();
      stack.pop_back();
      children.clear();
      Dwarf_Die child;
      int status = dwarf_child(&entry, &child);
      if (status == 0) {
        do {
          children.push_back(child);
          // Sibling links only go forward, so a walk is finite; this bounds a damaged one.
          if (++visited > kMaxEntries) {
            walk.damaged = true;
            return walk;
          }
        } while ((status = dwarf_siblingof(&children.back(), &child)) == 0);
      }
      if (status < 0) walk.damaged = true;
      for (Dwarf_Die& c : children) {
        const bool variable = dwarf_tag(&c) == DW_TAG_variable;
        const Location where = locationOf(&c);
        const char* name = nullptr;
        Dwarf_Attribute attr;
        if (dwarf_attr(&c, DW_AT_name, &attr)) {
          name = dwarf_formstring(&attr);
          if (!name) {
            walk.damaged = true;
            continue;
          }
        } else if (variable && where.hasAddress && dwarf_attr_integrate(&c, DW_AT_name, &attr)) {
          // A definition that completes a declaration elsewhere carries its name there.
          name = dwarf_formstring(&attr);
        }
        if (!name) continue;
        walk.entries.push_back(
            {QByteArray(name), unit, dwarf_dieoffset(&c), variable, where.located, where.hasAddress, where.address});
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
  if (more < 0) walk.damaged = true;
  if (walk.unitPaths.isEmpty()) walk.failure = messages::noDebugInfo();
  return walk;
}

}  // namespace tarnvel::elf
