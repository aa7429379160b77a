#include "common/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCodec>
#include <cerrno>
#include <cstring>

namespace tarnvel::common {

namespace {

template <typename File>
bool writeAll(File& f, const QByteArray& bytes) {
  return f.write(bytes) == bytes.size() && f.flush();
}

// Qt reports some failed flushes as "Unknown error": the system's own reason,
// taken right after the failing call, says more.
QString reasonOf(const QFileDevice& f, int systemError) {
  return systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : f.errorString();
}

}  // namespace

bool writeLocaleTextFile(const QString& path, const QString& text, QString* error, TextWriteFailure* kind) {
  auto fail = [&](TextWriteFailure why, const QString& reason) {
    if (error) *error = reason;
    if (kind) *kind = why;
    return false;
  };
  QTextCodec* codec = QTextCodec::codecForLocale();
  QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
  const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
  if (state.invalidChars > 0)
    return fail(TextWriteFailure::Encoding,
                QStringLiteral("text cannot be written in %1").arg(QString::fromLatin1(codec->name())));

  const QFileInfo target(path);
  if (target.exists() && !target.isFile()) {
    // Replacing a device or a pipe by a regular file would be wrong: write into it.
    QFile f(path);
    errno = 0;
    if (!f.open(QIODevice::WriteOnly) || !writeAll(f, bytes)) return fail(TextWriteFailure::Io, reasonOf(f, errno));
    f.close();
    if (f.error() != QFileDevice::NoError) return fail(TextWriteFailure::Io, reasonOf(f, errno));
    return true;
  }
  QSaveFile f(path);
  errno = 0;
  if (!f.open(QIODevice::WriteOnly) || !writeAll(f, bytes) || !f.commit())
    return fail(TextWriteFailure::Io, reasonOf(f, errno));
  return true;
}

}  // namespace tarnvel::common