/*
 * Turns objdump's DWARF listing into nested ValueParameter records for matched symbols, then
 * places struct members in memory. matchNames pairs walk entries with symbols. GetType builds one
 * record per match under its unit's path, following DW_AT_type references through resolve and
 * resolveAt, which recurse per type entry and call member for struct members. The counters
 * problems_, steps_ and records_ are not reset between records, so the limits bound the whole
 * read, and any counted problem lets readImage report the result as partial. GetAddress runs last
 * because member placement needs every member's size.
 */
#include "elf/TypeReader.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace tarnvel::elf {

namespace {

const QLatin1String kType("DW_AT_type");
const QLatin1String kByteSize("DW_AT_byte_size");
const QLatin1String kName("DW_AT_name");
const QLatin1String kUpperBound("DW_AT_upper_bound");
const QLatin1String kMemberLocation("DW_AT_data_member_location");
const QLatin1String kBitSize("DW_AT_bit_size");
const QLatin1String kBitOffset("DW_AT_bit_offset");
const QLatin1String kDataBitOffset("DW_AT_data_bit_offset");
const QLatin1String kSpecification("DW_AT_specification");
const QLatin1String kAbstractOrigin("DW_AT_abstract_origin");

}  // namespace

// In the first pass, a variable entry with an address takes the symbol of the same name at the
// same address, and each symbol is taken at most once. This gives two file-statics named s_counter
// their own symbols. A symbol whose address does not parse as hex is left out of this pass.
std::vector<Match> matchNames(const UnitWalk& walk, const SymbolLists& symbols) {
  QHash<QByteArray, int> first;                    // name -> its first symbol
  QHash<QPair<QByteArray, quint64>, int> located;  // (name, address) -> its first symbol
  for (int i = 0; i < symbols.names.size(); ++i) {
    const QByteArray utf8 = symbols.names[i].toUtf8();
    if (!first.contains(utf8)) first.insert(utf8, i);
    bool ok = false;
    const quint64 address = symbols.addresses.value(i).toULongLong(&ok, 16);
    const QPair<QByteArray, quint64> key(utf8, address);
    if (ok && !located.contains(key)) located.insert(key, i);
  }
  std::vector<Match> matches;
  QSet<int> done;
  QSet<QByteArray> defined;
  for (int e = 0; e < int(walk.entries.size()); ++e) {
    const UnitWalk::Named& entry = walk.entries[e];
    if (!entry.variable || !entry.hasAddress) continue;
    const int symbol = located.value(qMakePair(entry.name, entry.address), -1);
    if (symbol < 0 || done.contains(symbol)) continue;
    done.insert(symbol);
    defined.insert(entry.name);
    matches.push_back({e, symbol});
  }
  // Names without a definition at their address (a compiler that records none): the first entry
  // of the name that is not some other located object.
  QSet<QByteArray> taken;
  for (int e = 0; e < int(walk.entries.size()); ++e) {
    const UnitWalk::Named& entry = walk.entries[e];
    // A name matched in the first pass, or earlier in this pass, is skipped, so each remaining
    // name yields at most one match: its first symbol in list order.
    if (entry.located || defined.contains(entry.name) || taken.contains(entry.name)) continue;
    const int symbol = first.value(entry.name, -1);
    if (symbol < 0) continue;
    taken.insert(entry.name);
    matches.push_back({e, symbol});
  }
  // No entry appears in both passes, because a first-pass name is excluded from the second.
  // Sorting by entry index is therefore unambiguous, and records follow the walk's order whichever
  // pass found them.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.entry < b.entry; });
  return matches;
}

// Groups are created in the order their unit path first occurs, and records within a group keep
// match order. progress is called with each name before its record is read.
QList<PathParameter> TypeReader::GetType(const UnitWalk& walk, const std::vector<Match>& matches,
                                         const SymbolLists& symbols,
                                         const std::function<void(const QString&)>& progress) {
  QList<PathParameter> groups;
  QHash<QString, int> groupOf;
  for (const Match& m : matches) {
    const QString& name = symbols.names[m.symbol];
    if (progress) progress(name);
    ValueParameter record;
    record.name = name;
    record.address = symbols.addresses.value(m.symbol);
    const QString path = walk.unitPaths.value(walk.entries[m.entry].unit);
    auto it = groupOf.find(path);
    if (it == groupOf.end()) {
      it = groupOf.insert(path, groups.size());
      groups.append(PathParameter{path, {}});
    }
    const UnitWalk::Named& entry = walk.entries[m.entry];
    // Variable entries are read at their own DWARF offset; entries matched only by name in
    // matchNames' second pass are looked up by name.
    if (entry.variable)
      GetInfoAt(entry.offset, record);
    else
      GetInfo(name, record);
    groups[*it].params.append(record);
  }
  GetAddress(groups);
  return groups;
}

// Only the first DW_AT_type among the named entry's own attributes is followed; a name not found
// leaves the record with just its name and address.
void TypeReader::GetInfo(const QString& name, ValueParameter& record) {
  const int nameLine = q_.nameLine(name);
  if (nameLine < 0) return;
  const int end = q_.ownEnd(nameLine);
  for (int i = nameLine + 1; i < end; ++i) {
    if (!lines_[i].contains(kType)) continue;
    const QString ref = line::reference(lines_[i]);
    if (ref.isNull())
      ++problems_;
    else
      resolve(ref, record, 0);
    return;
  }
}

void TypeReader::GetInfoAt(quint64 offset, ValueParameter& record) {
  // The offset becomes hex text, the form headerLine is queried with.
  QString entry = QString::number(offset, 16);
  // A definition may complete a declaration that holds the type; such links do not chain far.
  for (int hop = 0; hop < 4; ++hop) {
    const int header = q_.headerLine(entry);
    if (header < 0) {
      ++problems_;
      return;
    }
    const int end = q_.ownEnd(header);
    QString completes;
    // The first DW_AT_type wins and ends the read; a specification or abstract-origin link is kept
    // only in case no type follows among this entry's attributes.
    for (int i = header + 1; i < end; ++i) {
      const QString& l = lines_[i];
      if (l.contains(kType)) {
        const QString ref = line::reference(l);
        if (ref.isNull())
          ++problems_;
        else
          resolve(ref, record, 0);
        return;
      }
      if (completes.isNull() && (l.contains(kSpecification) || l.contains(kAbstractOrigin)))
        completes = line::reference(l);
    }
    // An entry with neither a type nor a link ends without a problem. After four hops, a chain
    // still without a type counts as one problem.
    if (completes.isNull()) return;
    entry = completes;
  }
  ++problems_;
}

void TypeReader::GetValueType(const QString& reference, ValueParameter& record) {
  resolve(reference, record, 0);
}

void TypeReader::GetValueType1(int memberLine, ValueParameter& m) {
  member(memberLine, m, 0);
}

void TypeReader::resolve(const QString& reference, ValueParameter& record, int depth) {
  // steps_ counts every resolve call of the reader, so maxSteps bounds the total work while
  // maxDepth bounds one chain's nesting; exceeding either counts a problem and drops that branch.
  if (depth >= limits_.maxDepth || ++steps_ > limits_.maxSteps) {
    ++problems_;
    return;
  }
  const int header = q_.headerLine(reference);
  if (header < 0) {
    ++problems_;
    return;
  }
  resolveAt(header, record, depth);
}

// Resolves every DW_AT_type line of lines [from, to) into the record.
#define TARNVEL_RESOLVE_TYPES(from, to)             \
  for (int i = (from); i < (to); ++i) {             \
    if (!lines_[i].contains(kType)) continue;       \
    const QString ref = line::reference(lines_[i]); \
    if (ref.isNull())                               \
      ++problems_;                                  \
    else                                            \
      resolve(ref, record, depth + 1);              \
  }

void TypeReader::resolveAt(int header, ValueParameter& record, int depth) {
  const QString& head = lines_[header];
  const QString tag = line::tag(head);
  // No branch matches a null tag, so only the pointer fallback at the end can still apply.
  if (tag.isNull()) ++problems_;
  const int own = q_.ownEnd(header);
  // Accepts byte sizes from 0 to 0x7fffffff only; anything else counts a problem and leaves out
  // unchanged.
  auto byteSize = [&](const QString& l, int& out) {
    qint64 v = 0;
    if (line::number(line::value(l), v) && v >= 0 && v <= 0x7fffffff) {
      out = int(v);
      return true;
    }
    ++problems_;
    return false;
  };

  // The typedef's name becomes the type text, and the referenced type then refines the same
  // record. So struct Sensor behind typedef Sensor keeps type "Sensor" while gaining Type
  // "Struct", size 20 and its members. The loop stops at the first type line, so only a name line
  // before it counts; a base type reached later overwrites the name with its own.
  if (tag == QLatin1String("DW_TAG_typedef")) {
    for (int i = header + 1; i < own; ++i) {
      const QString& l = lines_[i];
      if (l.contains(kName)) record.type = line::value(l);
      if (l.contains(kType)) {
        const QString ref = line::reference(l);
        if (!ref.isNull()) resolve(ref, record, depth + 1);
        break;
      }
    }
  } else if (tag == QLatin1String("DW_TAG_structure_type")) {
    record.Type = QStringLiteral("Struct");
    // A pointer to a struct stops here with size 4, type "struct" and no members, so a struct
    // pointing to its own type is not descended into again.
    if (record.is_point) {
      record.size = 4;
      record.type = QStringLiteral("struct");
      return;
    }
    for (int i = header + 1; i < own; ++i)
      if (lines_[i].contains(kByteSize)) byteSize(lines_[i], record.size);
    // Members are the DW_TAG_member lines exactly one level below the struct within its subtree;
    // deeper lines belong to nested types. records_ caps members across the whole read.
    const int memberDepth = line::firstDepth(head) + 1;
    const int end = q_.subtreeEnd(header);
    for (int i = header + 1; i < end; ++i) {
      const QString& l = lines_[i];
      if (line::firstDepth(l) != memberDepth || line::tag(l) != QLatin1String("DW_TAG_member")) continue;
      if (++records_ > limits_.maxRecords) {
        ++problems_;
        break;
      }
      record.Children.append(ValueParameter());
      member(i, record.Children.last(), depth + 1);
    }
  } else if (tag == QLatin1String("DW_TAG_base_type")) {
    for (int i = header + 1; i < own; ++i) {
      const QString& l = lines_[i];
      // A pointer to a base type is four bytes whatever the base size: int* gets type "int", size
      // 4 and is_point.
      if (l.contains(kByteSize) && byteSize(l, record.size) && record.is_point) record.size = 4;
      if (l.contains(kName)) record.type = line::value(l);
    }
  } else if (tag == QLatin1String("DW_TAG_pointer_type")) {
    // The flag is set before the target is resolved, so the target's branch sizes the record as a
    // pointer. A pointer with no DW_AT_type resolves nothing and keeps type "" and size 0, as for
    // g_pvoid.
    record.is_point = true;
    TARNVEL_RESOLVE_TYPES(header + 1, own)
  } else if (tag == QLatin1String("DW_TAG_subroutine_type")) {
    if (record.is_point) {
      record.size = 4;
      record.type = QStringLiteral("void*");
    }
  } else if (tag == QLatin1String("DW_TAG_enumeration_type")) {
    record.is_enum = true;
    // The enum prefix is added only when earlier steps left type text, such as a typedef's name.
    // With type "Mode" and is_volatile set, the text becomes "volatile enum Mode"; an enum reached
    // with no text keeps an empty type.
    for (int i = header + 1; i < own; ++i) {
      int size = 0;
      if (!lines_[i].contains(kByteSize) || !byteSize(lines_[i], size)) continue;
      if (!record.type.isEmpty()) {
        QString prefix = record.is_volatile ? QStringLiteral("volatile enum ") : QStringLiteral("enum ");
        if (record.is_const) prefix += QStringLiteral("const ");
        record.type = prefix + record.type;
        if (record.is_point) record.type += '*';
      }
      record.size = record.is_point ? 4 : size;
    }
  } else if (tag == QLatin1String("DW_TAG_array_type")) {
    // DW_AT_upper_bound n gives a dimension of n + 1, so bounds 1 and 2 yield Size {2, 3}, and a
    // bound of -1 gives 0. The element type, read from the array's own lines, sets size and type,
    // so size stays the element's size and not the array's.
    record.Type = QStringLiteral("Array");
    // The element type is the array's own; the dimension entries give only their bounds.
    const int end = qMax(q_.subtreeEnd(header), own);
    for (int i = header + 1; i < end; ++i) {
      const QString& l = lines_[i];
      if (l.contains(kUpperBound)) {
        qint64 bound = 0;
        if (line::number(line::value(l), bound) && bound >= -1 && bound < 0x7fffffff)
          record.Size.append(int(bound + 1));
        else
          ++problems_;
      }
      if (i < own && l.contains(kType)) {
        const QString ref = line::reference(l);
        if (ref.isNull())
          ++problems_;
        else
          resolve(ref, record, depth + 1);
      }
    }
  } else if (tag == QLatin1String("DW_TAG_union_type")) {
    // Union members are not read, so a union record has no children and its size is the union's
    // own byte size.
    record.type = QStringLiteral("union");
    // The union's own size, not that of a member in its subtree.
    for (int i = header + 1; i < own; ++i)
      if (lines_[i].contains(kByteSize)) byteSize(lines_[i], record.size);
    if (record.is_point) record.size = 4;
  } else if (tag == QLatin1String("DW_TAG_volatile_type")) {
    record.is_volatile = true;
    // Unlike const, volatile follows type lines across its whole subtree, not only its own
    // attributes.
    TARNVEL_RESOLVE_TYPES(header + 1, q_.subtreeEnd(header))
  } else if (tag == QLatin1String("DW_TAG_unspecified_type")) {
    const int end = q_.subtreeEnd(header);
    for (int i = header + 1; i < end; ++i) {
      if (!lines_[i].contains(kName)) continue;
      record.type = line::value(lines_[i]);
      if (record.is_point) {
        record.size = 4;
        if (!record.type.isEmpty()) record.type += '*';
      }
    }
  } else if (tag == QLatin1String("DW_TAG_const_type")) {
    record.is_const = true;
    TARNVEL_RESOLVE_TYPES(header + 1, own)
  } else if (record.is_point) {
    record.size = 4;
    if (!record.type.isEmpty()) record.type += '*';
  }
}

#undef TARNVEL_RESOLVE_TYPES

// Fills one member from its own attributes: name, type resolved into the member itself, byte
// offset and bit-field data. A location that does not parse, or lies outside 0..0xffffffff, leaves
// m.offset unchanged.
void TypeReader::member(int memberLine, ValueParameter& m, int depth) {
  const int own = q_.ownEnd(memberLine);
  // A bit-field is placed at the byte that holds its first bit: DWARF 5 gives that bit directly
  // (DW_AT_data_bit_offset); DWARF 4 gives the storage unit's byte offset and size and the
  // field's position counted from the unit's most significant bit (DW_AT_bit_offset).
  qint64 dataBitOffset = -1, bitOffset = -1, bitSize = -1, unitSize = -1;
  auto numberOf = [&](const QString& l, qint64& out) {
    qint64 v = 0;
    if (line::number(line::value(l), v) && v >= 0 && v <= 0xffffffffLL)
      out = v;
    else
      ++problems_;
  };
  for (int i = memberLine + 1; i < own; ++i) {
    const QString& l = lines_[i];
    if (l.contains(kName)) {
      m.name = line::value(l);
    } else if (l.contains(kType)) {
      const QString ref = line::reference(l);
      if (ref.isNull())
        ++problems_;
      else
        resolve(ref, m, depth + 1);
    } else if (l.contains(kMemberLocation)) {
      // A constant ("4"), or an expression block ending in "(DW_OP_plus_uconst: 4)".
      const int op = l.indexOf(QLatin1String("DW_OP_plus_uconst:"));
      // 18 is the length of "DW_OP_plus_uconst:", so "(DW_OP_plus_uconst: 4)" leaves "4" once cut
      // at ')' and trimmed.
      QString text = op >= 0 ? l.mid(op + 18).section(')', 0, 0).trimmed() : line::value(l);
      qint64 offset = 0;
      if (line::number(text, offset) && offset >= 0 && offset <= 0xffffffffLL) m.offset = offset;
    } else if (l.contains(kDataBitOffset)) {
      // The bit attributes are only collected here and combined after the loop, since they may
      // come before or after the location line.
      numberOf(l, dataBitOffset);
    } else if (l.contains(kBitOffset)) {
      numberOf(l, bitOffset);
    } else if (l.contains(kBitSize)) {
      m.is_bitfield = true;
      numberOf(l, bitSize);
    } else if (l.contains(kByteSize)) {
      numberOf(l, unitSize);
    }
  }
  if (!m.is_bitfield) return;
  if (dataBitOffset >= 0) {
    // For example, a data bit offset of 35 places the field at byte 4.
    m.offset = dataBitOffset / 8;
  } else if (bitOffset >= 0 && bitSize >= 0 && unitSize > 0) {
    // In a 4-byte unit, a 3-bit field with bit offset 29 has 0 bits below it and stays at the
    // unit's byte. With bit offset 5 it has 24 bits below it and moves 3 bytes on. A negative
    // result leaves the offset alone, and a missing location counts as 0.
    const qint64 fromLsb = unitSize * 8 - bitOffset - bitSize;
    if (fromLsb >= 0) m.offset = qMax<qint64>(m.offset, 0) + fromLsb / 8;
  }
}

namespace {

quint64 saturatingMul(quint64 a, quint64 b) {
  quint64 r = 0;
  // Saturates at the largest value, so a very large multidimensional array cannot wrap to a small
  // size.
  return __builtin_mul_overflow(a, b, &r) ? ~quint64(0) : r;
}

// The bytes a member takes are its element size times every dimension, with negatives counted as
// 0. For example, a Packet of size 10 with Size {2} takes 20.
quint64 space(const ValueParameter& m) {
  quint64 s = quint64(qMax(m.size, 0));
  for (int d : m.Size) s = saturatingMul(s, quint64(qMax(d, 0)));
  return s;
}

quint64 roundUp(quint64 value, quint64 align) {
  // Callers pass a positive align: roundUp(5, 4) is 8 and roundUp(8, 4) stays 8.
  const quint64 rest = value % align;
  return rest == 0 ? value : value + (align - rest);
}

}  // namespace

// Each member counts as its size capped at 8, and a nested struct as its own members' largest, so
// an array aligns to its element. A struct without members gives 0.
int GetMaxAlign(const ValueParameter& record) {
  int align = 0;
  for (const ValueParameter& m : record.Children) {
    const int a = m.Type == QLatin1String("Struct") ? qMin(GetMaxAlign(m), 8) : qMin(m.size, 8);
    align = qMax(align, a);
  }
  return align;
}

// Each member's address is the parent's hex address plus a position. A known offset is used
// directly; otherwise a member sits at 0 while the running end is 0, and later ones go just past
// the previous end, rounded up to their alignment. For example, an int after a one-byte char lands
// at roundUp(1, 4) = 4. Members with no positive alignment get no address and do not move the end.
// Addresses are written in unpadded hex, and nested structs are placed from their own address.
void GetStructAddress(ValueParameter& record, const QString& baseText) {
  const quint64 base = baseText.toULongLong(nullptr, 16);
  quint64 offset = 0;
  for (ValueParameter& m : record.Children) {
    quint64 position = 0;
    if (m.offset >= 0) {
      position = quint64(m.offset);
    } else if (offset != 0) {
      const int align = m.Type == QLatin1String("Struct") ? GetMaxAlign(m) : qMin(m.size, 8);
      if (align <= 0) continue;
      position = roundUp(offset, quint64(align));
    }
    m.address = QString::number(base + position, 16);
    offset = position + space(m);
    if (m.Type == QLatin1String("Struct")) GetStructAddress(m, m.address);
  }
}

void GetAddress(QList<PathParameter>& groups) {
  for (PathParameter& group : groups)
    for (ValueParameter& record : group.params)
      if (record.Type == QLatin1String("Struct")) GetStructAddress(record, record.address);
}

bool ValueParameter::operator==(const ValueParameter& o) const {
  // Compares every field, children recursively, so two reads of the same listing can be checked
  // for full agreement.
  return name == o.name && type == o.type && size == o.size && address == o.address && Type == o.Type &&
         Size == o.Size && is_point == o.is_point && is_const == o.is_const && is_enum == o.is_enum &&
         is_volatile == o.is_volatile && Children == o.Children && offset == o.offset &&
         is_bitfield == o.is_bitfield;
}

}  // namespace tarnvel::elf
