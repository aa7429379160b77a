/*
 * Encodes the text with the locale's codec and writes it over the target, truncating it first.
 * Failures report through the optional error string.
 */
#include "common/TextFile.h"

#include <QFile>
#include <QTextCodec>

namespace tarnvel {

bool writeLocaleTextFile(const QString& path, const QString& text, QString* error) {
  QTextCodec* codec = QTextCodec::codecForLocale();
  QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
  const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
  // Characters the codec cannot hold fail the call before the file is opened, so the earlier file
  // stays as it was.
  if (state.invalidChars > 0) {
    if (error)
      *error = QStringLiteral("text cannot be written in %1").arg(QString::fromLatin1(codec->name()));
    return false;
  }
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    if (error) *error = f.errorString();
    return false;
  }
  f.close();
  return true;
}

}  // namespace tarnvel
