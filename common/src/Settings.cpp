/*
 * Wraps QSettings over config.ini. Each function builds a fresh File, so every call rereads the
 * file from disk, and each writer syncs before it returns.
 */
#include "common/Settings.h"

#include <QDir>
#include <QSettings>

namespace tarnvel::common::settings {

namespace {
// A short-lived QSettings for one call. The UTF-8 codec lets non-ASCII values such as "全局;a"
// round-trip.
struct File {
  QSettings ini{filePath(), QSettings::IniFormat};
  File() { ini.setIniCodec("UTF-8"); }
};
}  // namespace

QString filePath() {
  return QDir::current().filePath(QStringLiteral("config.ini"));
}

bool contains(const QString& key) {
  return File().ini.contains(key);
}

QVariant value(const QString& key, const QVariant& fallback) {
  return File().ini.value(key, fallback);
}

void setValue(const QString& key, const QVariant& value) {
  File f;
  f.ini.setValue(key, value);
  f.ini.sync();
}

QVariant valueOrWrite(const QString& key, const QVariant& fallback) {
  File f;
  if (f.ini.contains(key)) return f.ini.value(key);
  f.ini.setValue(key, fallback);
  f.ini.sync();
  return fallback;
}

QStringList list(const QString& key) {
  // QSettings reads an unquoted "a,b" as a string list already; accept both forms.
  const QVariant v = value(key);
  // Both branches split each entry again, so "/dev/pts/3, /tmp/ttyA,," gives two trimmed paths. An
  // absent key becomes "", which splits to one blank entry that is then dropped, leaving an empty
  // list.
  const QStringList raw = v.type() == QVariant::StringList ? v.toStringList() : v.toString().split(',');
  QStringList out;
  for (const QString& item : raw) {
    for (const QString& part : item.split(',')) {
      const QString t = part.trimmed();
      if (!t.isEmpty()) out << t;
    }
  }
  return out;
}

}  // namespace tarnvel::common::settings
