/*
 * Converts between MonitorRow and the variant lists used by the selection dialog and by saved
 * selections.
 */
#include "global/MonitorRow.h"

#include <QRegularExpression>

namespace tarnvel::global {

QVariantList MonitorRow::toVariantList() const {
  return {name, address, size, type};
}

QString displayNameOf(const QString& displayText) {
  static const QRegularExpression bracketed(QStringLiteral("\\[.*\\]"));
  // An element keeps all its indexes: buf[3], grid[1][2].
  static const QRegularExpression element(QStringLiteral("^\\w+(\\[\\d+\\])+$"));
  const QRegularExpressionMatch m = bracketed.match(displayText);
  // The greedy pattern spans from the first "[" to the last "]": "speed [int]" becomes "speed "
  // with its trailing space kept, while buf[3] and grid[1][2] stay whole.
  if (!m.hasMatch() || element.match(displayText).hasMatch()) return displayText;
  QString name = displayText;
  name.remove(m.capturedStart(), m.capturedLength());
  return name;
}

bool rowFromEntry(const QVariantList& entry, MonitorRow* row) {
  // The five-item form is a selection entry: item, display text, size, type and address.
  if (entry.size() == 5) {
    *row = {displayNameOf(entry[1].toString()), entry[4].toString(), entry[2].toInt(), entry[3].toString()};
    return true;
  }
  if (entry.size() == 4) {
    *row = {entry[0].toString(), entry[1].toString(), entry[2].toInt(), entry[3].toString()};
    return true;
  }
  return false;
}

QVariantList toSavedSelection(const QList<MonitorRow>& rows) {
  QVariantList saved;
  for (const MonitorRow& r : rows) saved.append(QVariant(r.toVariantList()));
  return saved;
}

}  // namespace tarnvel::global
