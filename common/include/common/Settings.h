// "config.ini" in the working directory, INI format. Every call opens the
// file anew and a changed value is on disk when the call returns, so several
// tabs (and a user editing the file) never work from stale copies.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace tarnvel::common::settings {

// The file's path: "config.ini" in the current working directory.
QString filePath();

bool contains(const QString& key);
QVariant value(const QString& key, const QVariant& fallback = QVariant());
void setValue(const QString& key, const QVariant& value);
// Returns the value of `key`; when absent, writes `fallback` first.
QVariant valueOrWrite(const QString& key, const QVariant& fallback);
// A comma-separated list setting, entries trimmed, empty entries dropped.
QStringList list(const QString& key);

}  // namespace tarnvel::common::settings
