// Targets an export cannot be saved to, for the tabs' failure tables: a device
// that refuses every byte, a folder that refuses new files, a missing folder.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <vector>

namespace tarnvel::test {

struct FailingTarget {
  const char* what;
  QString path;
};

// `name` is the file name the export would get. The read-only folder is made
// in `dir`; where this process may write there anyway (running as root), a
// system folder that refuses new files to everyone takes its place.
inline std::vector<FailingTarget> failingTargets(const QTemporaryDir& dir, const QString& name) {
  std::vector<FailingTarget> out;
  if (QFileInfo("/dev/full").exists()) out.push_back({"a device that is full", "/dev/full"});
  const QString readOnly = dir.filePath("read-only");
  QDir().mkpath(readOnly);
  QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  QFile probe(readOnly + "/probe");
  if (probe.open(QIODevice::WriteOnly)) {
    probe.remove();
    if (QFileInfo("/sys").isDir()) out.push_back({"a folder that refuses new files", "/sys/" + name});
  } else {
    out.push_back({"a read-only folder", readOnly + "/" + name});
  }
  out.push_back({"a missing folder", dir.filePath("missing/" + name)});
  return out;
}

// The read-only folder again writable, so the temporary folder can be removed.
inline void restoreFailingTargets(const QTemporaryDir& dir) {
  QFile::setPermissions(dir.filePath("read-only"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
}

// "保存失败：<path>: <reason>" with a reason, naming the path once.
inline ::testing::AssertionResult isSaveFailure(const QString& text, const QString& path) {
  const QString head = QStringLiteral("保存失败：") + QDir::toNativeSeparators(path) + QStringLiteral(": ");
  if (text.startsWith(head) && text.size() > head.size() && text.count(path) == 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" for " << path.toStdString();
}

}  // namespace tarnvel::test
