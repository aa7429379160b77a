// JSON views of the enumeration and the records, for tarnvel-elfinfo.
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include "elf/Symbols.h"
#include "elf/ValueParameter.h"

namespace tarnvel::elf {

QJsonObject toJson(const ValueParameter& record);
QJsonArray toJson(const QList<PathParameter>& groups);
QJsonArray toJson(const SymbolLists& symbols);

}  // namespace tarnvel::elf
