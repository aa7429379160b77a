// The variable records the type reader builds from an image's debug information, grouped by the
// compile unit that declares them. Plain values: they cross threads in queued signals.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace tarnvel::elf {

struct ValueParameter {
  QString name;
  QString type;     // C type text; may stay empty
  int size = 0;     // bytes: of the value, 4 for a pointer, one element for an array
  QString address;  // lower-case hexadecimal without prefix; empty when never computed
  QString Type;     // kind: "Struct", "Array" or empty for a plain value
  QList<int> Size;  // array dimensions (upper bound + 1), in listing order
  bool is_point = false;
  bool is_const = false;
  bool is_enum = false;
  bool is_volatile = false;
  QList<ValueParameter> Children;  // members of a structure, in listing order

  // The member offset the compiler recorded (DW_AT_data_member_location; for a bit-field the
  // byte that holds its first bit), -1 when none.
  qint64 offset = -1;
  // A bit-field member (DW_AT_bit_size): whole bytes at its address do not hold its value.
  bool is_bitfield = false;

  bool operator==(const ValueParameter& o) const;
  bool operator!=(const ValueParameter& o) const { return !(*this == o); }
};

struct PathParameter {
  QString path;  // the compile unit's folder joined with its file name
  QList<ValueParameter> params;

  bool operator==(const PathParameter& o) const { return path == o.path && params == o.params; }
};

}  // namespace tarnvel::elf

Q_DECLARE_METATYPE(tarnvel::elf::ValueParameter)
Q_DECLARE_METATYPE(tarnvel::elf::PathParameter)
Q_DECLARE_METATYPE(QList<tarnvel::elf::PathParameter>)
