/*
 * Builds JSON objects from records, groups and symbol lists, recursing into Children, with keys
 * named as the fields.
 */
#include "elf/ElfJson.h"

namespace tarnvel::elf {

QJsonObject toJson(const ValueParameter& r) {
  QJsonArray dims;
  for (int d : r.Size) dims.append(d);
  QJsonArray children;
  for (const ValueParameter& c : r.Children) children.append(toJson(c));
  QJsonObject o{{"name", r.name},
                {"type", r.type},
                {"size", r.size},
                {"address", r.address},
                {"Type", r.Type},
                {"Size", dims},
                {"is_point", r.is_point},
                {"is_const", r.is_const},
                {"is_enum", r.is_enum},
                {"is_volatile", r.is_volatile},
                {"is_bitfield", r.is_bitfield},
                {"Children", children}};
  // Only a recorded offset is written, so -1 leaves the key out. It is stored as a double because
  // JSON numbers are doubles.
  if (r.offset >= 0) o.insert("offset", double(r.offset));
  return o;
}

QJsonArray toJson(const QList<PathParameter>& groups) {
  QJsonArray out;
  for (const PathParameter& g : groups) {
    QJsonArray params;
    for (const ValueParameter& r : g.params) params.append(toJson(r));
    out.append(QJsonObject{{"path", g.path}, {"params", params}});
  }
  return out;
}

QJsonArray toJson(const SymbolLists& s) {
  QJsonArray out;
  for (int i = 0; i < s.names.size(); ++i)
    out.append(
        QJsonObject{{"name", s.names[i]}, {"size", s.sizes.value(i)}, {"address", s.addresses.value(i)}});
  return out;
}

}  // namespace tarnvel::elf
