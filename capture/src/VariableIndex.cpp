/*
 * Turns the global-variable records read from an ELF image into flat entries with full names,
 * types, sizes and hexadecimal addresses. listVariables walks every record of every compile unit
 * through Lister, expanding structure members and array elements, with at most maxElements
 * elements listed per array. A name that more than one unit defines is qualified by its unit.
 * findVariable resolves one written name such as unit:name.member[2] by the same address rules.
 * variablesText and variablesJson print the entries.
 */
#include "capture/VariableIndex.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

namespace tarnvel::capture {

namespace {

using elf::ValueParameter;

// For example, dims {2,3} give "[2][3]".
QString dimensionText(const QList<int>& dims) {
  QString d;
  for (int n : dims) d += QStringLiteral("[%1]").arg(n);
  return d;
}

// Multiplies the dimensions, counting negative ones as 0, and caps the result at 2^40 so large
// declared arrays cannot overflow later products. For example, {2,3} gives 6.
qint64 product(const QList<int>& dims) {
  qint64 p = 1;
  for (int d : dims) {
    p *= qMax(0, d);
    if (p > (qint64(1) << 40)) return qint64(1) << 40;
  }
  return p;
}

// Lowercase hexadecimal without a prefix; the printers add "0x".
QString hexOf(quint64 address) {
  return QString::number(address, 16);
}

bool isStruct(const ValueParameter& r) {
  return r.Type == QLatin1String("Struct");
}

// A plain value the dialog lets the user tick.
bool isValue(const ValueParameter& r) {
  return !isStruct(r) && r.size > 0 && !r.is_bitfield && !r.type.contains(QLatin1String("void"));
}

// Where record r sits when its first element is at `base`: its members carry
// the addresses of the record placed at r.address, so they move with it.
quint64 addressOf(const QString& text) {
  // Parses hexadecimal text; QString::toULongLong gives 0 for empty or unparsable text.
  return text.toULongLong(nullptr, 16);
}

// The file name of a compile unit's path ("main.c"), which qualifies a name
// that more than one unit defines ("main.c:s_count").
QString unitName(const QString& path) {
  // Handles both separators. With neither present, lastIndexOf gives -1 and the whole path is
  // returned.
  const int slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.mid(slash + 1);
}

// How many units define each top-level name.
QHash<QString, int> definitions(const QList<elf::PathParameter>& groups) {
  QHash<QString, int> count;
  for (const elf::PathParameter& g : groups) {
    QSet<QString> seen;
    for (const ValueParameter& r : g.params)
      if (!seen.contains(r.name)) {
        seen.insert(r.name);
        ++count[r.name];
      }
  }
  return count;
}

// Collects entries into out. filter is held by reference and must outlive the Lister.
struct Lister {
  const QString& filter;
  int maxElements;
  QList<VariableEntry>* out;

  void add(const QString& name, const QString& type, qint64 size, quint64 address, bool value, bool known) {
    // The filter is a case-insensitive substring test on the full name. Filtering an entry does
    // not stop its members or elements from being walked, so "pos" keeps g_motor.position but
    // drops g_motor.
    if (!filter.isEmpty() && !name.contains(filter, Qt::CaseInsensitive)) return;
    // The size is clamped into int range, and an unknown address is left as an empty string.
    out->append({name, type, int(qBound<qint64>(0, size, 0x7fffffff)), known ? hexOf(address) : QString(), value});
  }

  // Record r under `name` with its first byte at `address`.
  void record(const ValueParameter& r, const QString& name, quint64 address, bool known) {
    if (!r.Size.isEmpty()) {
      const QString d = dimensionText(r.Size);
      const QString type = isStruct(r) ? (r.type.isEmpty() ? QStringLiteral("struct") : r.type) + ' ' + d
                                       : r.type + ' ' + d;
      add(name, type, r.size * product(r.Size), address, false, known);
      elements(r, name, address, r.Size, known);
      return;
    }
    if (isStruct(r)) {
      add(name, QStringLiteral("struct"), r.size, address, false, known);
      members(r, name, address, known);
      return;
    }
    add(name, r.type, r.size, address, isValue(r), known);
  }

  // A member's address is relative to its parent's own address, so the offset moves with wherever
  // the parent is placed. Parent at 0x100, member at 0x108, placed at 0x200 gives 0x208. A member
  // with no address, or inside an unknown parent, is unknown.
  void members(const ValueParameter& r, const QString& name, quint64 address, bool known) {
    const quint64 base = addressOf(r.address);
    for (const ValueParameter& m : r.Children) {
      const bool mk = known && !m.address.isEmpty();
      record(m, name + '.' + m.name, mk ? address + (addressOf(m.address) - base) : 0, mk);
    }
  }

  // The elements of the array dimensions `dims` from `address`, row by row.
  void elements(const ValueParameter& r, const QString& name, quint64 address, const QList<int>& dims,
                bool known) {
    // Decomposes the flat index k row by row: with dims {2,3}, k = 5 gives [1][2] at address + 5 *
    // size. Only the first maxElements elements are listed.
    const qint64 count = product(dims);
    const qint64 shown = qMin<qint64>(count, maxElements);
    for (qint64 k = 0; k < shown; ++k) {
      QString element = name;
      qint64 rest = k;
      QList<qint64> index;
      for (int i = dims.size() - 1; i >= 0; --i) {
        // qMax(1, …) keeps a zero dimension from dividing by zero.
        index.prepend(rest % qMax(1, dims[i]));
        rest /= qMax(1, dims[i]);
      }
      for (qint64 i : index) element += QStringLiteral("[%1]").arg(i);
      const quint64 at = address + quint64(k) * quint64(qMax(0, r.size));
      if (isStruct(r)) {
        add(element, r.type.isEmpty() ? QStringLiteral("struct") : r.type, r.size, at, false, known);
        members(r, element, at, known);
      } else {
        add(element, r.type, r.size, at, isValue(r), known);
      }
    }
  }
};

}  // namespace

QList<VariableEntry> listVariables(const QList<elf::PathParameter>& groups, const QString& filter, int maxElements) {
  QList<VariableEntry> out;
  Lister lister{filter, maxElements, &out};
  const QHash<QString, int> defined = definitions(groups);
  for (const elf::PathParameter& g : groups) {
    for (const ValueParameter& r : g.params) {
      // For example, when main.c and util.c both define s_count, the names become main.c:s_count
      // and util.c:s_count.
      const QString name = defined.value(r.name) > 1 ? unitName(g.path) + ':' + r.name : r.name;
      lister.record(r, name, addressOf(r.address), !r.address.isEmpty());
    }
  }
  return out;
}

// Parses an optional unit and a name, finds the record, then walks .member and [index] steps to
// the final address. For example, int grid[3][4] (size 4) at 0x1000 and "grid[1][2]": [1] leaves
// dims {4} and adds 1*4*4, then [2] leaves {} and adds 2*1*4, giving 0x1018.
bool findVariable(const QList<elf::PathParameter>& groups, const QString& name, VariableEntry* out, QString* why) {
  // An optional unit ("main.c:"), then the name.
  static const QRegularExpression head(QStringLiteral("^(?:([^:\\s]+):)?([A-Za-z_$][A-Za-z0-9_$]*)"));
  static const QRegularExpression step(QStringLiteral("^(?:\\.([A-Za-z_$][A-Za-z0-9_$]*)|\\[(\\d+)\\])"));
  const QString text = name.trimmed();
  const QRegularExpressionMatch h = head.match(text);
  if (!h.hasMatch()) {
    *why = QStringLiteral("not a variable name");
    return false;
  }
  const QString unit = h.captured(1), base = h.captured(2);
  const ValueParameter* r = nullptr;
  QStringList units;  // that define the name
  for (const elf::PathParameter& g : groups) {
    if (!unit.isEmpty() && unitName(g.path) != unit) continue;
    for (const ValueParameter& p : g.params) {
      if (p.name == base) {
        if (!r) r = &p;
        if (!units.contains(unitName(g.path))) units.append(unitName(g.path));
        // Only the first record with the name in each unit is used. The record kept overall comes
        // from the first unit, and units collects each defining unit once.
        break;
      }
    }
  }
  if (!r) {
    *why = unit.isEmpty() ? QStringLiteral("no global named %1 in the image").arg(base)
                          : QStringLiteral("no global named %1 in %2").arg(base, unit);
    return false;
  }
  // An ambiguous name is refused only when no unit was written.
  if (unit.isEmpty() && units.size() > 1) {
    *why = QStringLiteral("%1 is defined in %2: name one of them as %3:%1")
               .arg(base, units.join(QStringLiteral(", ")), units.first());
    return false;
  }
  if (r->address.isEmpty()) {
    *why = QStringLiteral("%1 has no address in the image").arg(base);
    return false;
  }
  quint64 address = addressOf(r->address);
  QList<int> dims = r->Size;
  QString walked = unit.isEmpty() ? base : unit + ':' + base;
  int at = h.capturedLength(0);
  while (at < text.size()) {
    const QRegularExpressionMatch s = step.match(text.mid(at));
    if (!s.hasMatch()) {
      *why = QStringLiteral("cannot read the name from \"%1\" on").arg(text.mid(at));
      return false;
    }
    at += s.capturedLength(0);
    if (!s.captured(2).isEmpty()) {
      if (dims.isEmpty()) {
        *why = QStringLiteral("%1 is not an array").arg(walked);
        return false;
      }
      bool ok = false;
      const qint64 i = s.captured(2).toLongLong(&ok);
      // The regex admits digits only, so the index cannot be negative; a value too long for
      // toLongLong fails with ok false.
      if (!ok || i >= dims.first()) {
        *why = QStringLiteral("index %1 is out of range for %2 (%3 elements)").arg(s.captured(2), walked).arg(dims.first());
        return false;
      }
      dims.removeFirst();
      // r->size is the element size, which for an array of structures is the structure size.
      address += quint64(i) * quint64(product(dims)) * quint64(qMax(0, r->size));
      walked += QStringLiteral("[%1]").arg(i);
      continue;
    }
    if (!dims.isEmpty()) {
      *why = QStringLiteral("%1 is an array: name an element, e.g. %1[0]").arg(walked);
      return false;
    }
    if (!isStruct(*r)) {
      *why = QStringLiteral("%1 is not a structure").arg(walked);
      return false;
    }
    const ValueParameter* member = nullptr;
    // If several members share the name, the last one wins.
    for (const ValueParameter& m : r->Children)
      if (m.name == s.captured(1)) member = &m;
    if (!member || member->address.isEmpty()) {
      *why = QStringLiteral("%1 has no member %2").arg(walked, s.captured(1));
      return false;
    }
    // The same relative-offset rule as Lister::members.
    address += addressOf(member->address) - addressOf(r->address);
    r = member;
    dims = r->Size;
    walked += '.' + s.captured(1);
  }
  VariableEntry e;
  e.name = walked;
  e.address = hexOf(address);
  // A partly indexed array stays an array entry, sized by its remaining dimensions.
  if (!dims.isEmpty()) {
    e.type = r->type + ' ' + dimensionText(dims);
    e.size = int(qBound<qint64>(0, r->size * product(dims), 0x7fffffff));
  } else {
    e.type = isStruct(*r) ? QStringLiteral("struct") : r->type;
    e.size = r->size;
    e.value = isValue(*r);
  }
  *out = e;
  return true;
}

QString variablesText(const QList<VariableEntry>& entries) {
  QString text;
  for (const VariableEntry& e : entries)
    text += QStringLiteral("%1\t%2\t%3\t0x%4\n").arg(e.name, e.type).arg(e.size).arg(e.address);
  return text;
}

QJsonArray variablesJson(const QList<VariableEntry>& entries) {
  QJsonArray all;
  for (const VariableEntry& e : entries)
    all.append(QJsonObject{{"name", e.name},
                           {"type", e.type},
                           {"size", e.size},
                           {"address", QStringLiteral("0x") + e.address},
                           {"value", e.value}});
  return all;
}

}  // namespace tarnvel::capture
