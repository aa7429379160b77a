// JSON views of the enumeration and the records, for tarnvel-elfinfo.
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include "global/Symbols.h"
#include "global/ValueParameter.h"

namespace tarnvel::global {

QJsonObject toJson(const ValueParameter& record);
QJsonArray toJson(const QList<PathParameter>& groups);
QJsonArray toJson(const SymbolLists& symbols);

}  // namespace tarnvel::global
