// An image's globals by their full names, as the selection dialog offers them:
// plain values, structures with their members ("g_motor.position"), arrays
// with their elements ("grid[1][2]", "g_axes[2].speed"), each with its type
// text, size and address. Listing and name look-up for tarnvel-capture.
// A name that more than one compile unit defines (file-static variables) is
// qualified by the unit's file name: "main.c:s_count".
#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "elf/ValueParameter.h"

namespace tarnvel::capture {

struct VariableEntry {
  QString name;     // full name
  QString type;     // C type text; an array's is its element type followed by its dimensions
  int size = 0;     // bytes: the whole array for an array
  QString address;  // lower-case hexadecimal, no prefix
  // Whether it can be sampled: whole bytes of a plain value (not a structure,
  // an array, a bit-field, a void or empty object).
  bool value = false;
};

// Every entry in listing order: each record, then its members and, for arrays,
// its elements, at most `maxElements` per array (any element can still be
// found by name). `filter` keeps the entries whose full name contains it
// (case-insensitive); empty keeps all.
QList<VariableEntry> listVariables(const QList<elf::PathParameter>& groups, const QString& filter = {},
                                   int maxElements = 256);

// The entry a full name stands for. False with the reason in *why: no such
// global, no such member, an index out of range or on a non-array, a malformed
// name, a name that several units define given without its unit. The entry found may not be a value (see VariableEntry::value).
bool findVariable(const QList<elf::PathParameter>& groups, const QString& name, VariableEntry* out, QString* why);

// One line per entry: name, type, size, 0x-address, separated by tabs.
QString variablesText(const QList<VariableEntry>& entries);
QJsonArray variablesJson(const QList<VariableEntry>& entries);

}  // namespace tarnvel::capture
