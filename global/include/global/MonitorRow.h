// One variable as the global monitor keeps it (display name, address text,
// size, type text), and how the rows are made from what the selection dialog
// or the saved selection hands over.
#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace tarnvel::global {

struct MonitorRow {
  QString name;     // display name: counter followed by a blank, or buf[3]
  QString address;  // lower-case hexadecimal, no prefix
  int size = 0;
  QString type;

  bool operator==(const MonitorRow& o) const {
    return name == o.name && address == o.address && size == o.size && type == o.type;
  }
  bool operator!=(const MonitorRow& o) const { return !(*this == o); }

  uint32_t addressValue() const { return address.toUInt(nullptr, 16); }
  // The saved selection's form: {name, address, size, type}.
  QVariantList toVariantList() const;
};

// The display name of a dialog entry's display text: an element such as
// buf[3] or grid[1][2] keeps its text; otherwise the bracketed part (from the first "[" to
// the last "]") is removed, so "counter [unsigned int]" gives "counter ".
QString displayNameOf(const QString& displayText);

// A row from either entry shape: five fields from the dialog (item, display
// text, size, type, address) or the four fields of a saved monitor row.
// False for any other shape.
bool rowFromEntry(const QVariantList& entry, MonitorRow* row);

// The saved selection as the settings store it: a list of four-element lists.
QVariantList toSavedSelection(const QList<MonitorRow>& rows);

}  // namespace tarnvel::global
