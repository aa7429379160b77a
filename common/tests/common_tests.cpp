/*
 * Tests the common helpers with GoogleTest. Settings and remembered-folder tests run in a fresh
 * temporary working directory, where config.ini gets created. Text-file tests write into their own
 * temporary directories and force I/O failures with a lowered file-size limit and /dev/full.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "common/Platform.h"
#include "common/RememberedFolder.h"
#include "common/Settings.h"
#include "common/SaveFailure.h"
#include "common/TextFile.h"

namespace {

// Runs each test in an empty working directory, since config.ini lives there.
class InTempDir : public ::testing::Test {
 protected:
  // Saves the previous working directory before switching, so TearDown can restore it for later
  // tests.
  void SetUp() override {
    old_ = QDir::currentPath();
    ASSERT_TRUE(dir_.isValid());
    QDir::setCurrent(dir_.path());
  }
  void TearDown() override { QDir::setCurrent(old_); }
  // Reads config.ini as raw UTF-8. A missing file gives an empty string, so the text checks fail
  // instead of erroring.
  QString readIni() {
    QFile f(dir_.filePath("config.ini"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QTemporaryDir dir_;
  QString old_;
};

using SettingsTest = InTempDir;
using RememberedFolderTest = InTempDir;

// The value must be on disk under [Variables] as soon as setValue returns, and must read back
// unchanged.
TEST_F(SettingsTest, WritesToDiskAtOnceAndReadsBackUtf8) {
  tarnvel::common::settings::setValue("Variables/default_variables", QStringLiteral("全局;a"));
  EXPECT_TRUE(readIni().contains("[Variables]"));
  EXPECT_EQ(tarnvel::common::settings::value("Variables/default_variables").toString(), QStringLiteral("全局;a"));
}

// The first call writes its fallback. After setValue changes the key, the same fallback is ignored
// and "0x20001000" comes back.
TEST_F(SettingsTest, ValueOrWriteWritesTheDefaultOnlyWhenAbsent) {
  EXPECT_EQ(tarnvel::common::settings::valueOrWrite("Address/default_address", "0x20000000").toString(),
            "0x20000000");
  EXPECT_TRUE(readIni().contains("default_address=0x20000000"));
  tarnvel::common::settings::setValue("Address/default_address", "0x20001000");
  EXPECT_EQ(tarnvel::common::settings::valueOrWrite("Address/default_address", "0x20000000").toString(),
            "0x20001000");
}

TEST_F(SettingsTest, ListSplitsOnCommasAndDropsBlanks) {
  QFile f("config.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Raw INI text: an unquoted list with spaces and trailing empty entries, and a quoted single
  // value.
  f.write("[Serial]\nextra_ports=/dev/pts/3, /tmp/ttyA,,\n[Probe]\nnetwork_probes=\"127.0.0.1:4441\"\n");
  f.close();
  EXPECT_EQ(tarnvel::common::settings::list("Serial/extra_ports"), QStringList({"/dev/pts/3", "/tmp/ttyA"}));
  EXPECT_EQ(tarnvel::common::settings::list("Probe/network_probes"), QStringList({"127.0.0.1:4441"}));
  EXPECT_TRUE(tarnvel::common::settings::list("Probe/absent").isEmpty());
}

// With the dialog's key absent, the default path is returned and written, while the dialog's key
// stays absent. A later change to Path/default_path is followed.
TEST_F(RememberedFolderTest, AbsentKeyFallsBackToDefaultPathAndWritesIt) {
  EXPECT_EQ(tarnvel::common::rememberedFolder("Path/uart_save_data"), tarnvel::common::platform::defaultFolder());
  EXPECT_EQ(tarnvel::common::settings::value("Path/default_path").toString(), tarnvel::common::platform::defaultFolder());
  EXPECT_FALSE(tarnvel::common::settings::contains("Path/uart_save_data"));
  tarnvel::common::settings::setValue("Path/default_path", "/some/where");
  EXPECT_EQ(tarnvel::common::rememberedFolder("Path/uart_save_data"), "/some/where");
}

TEST_F(RememberedFolderTest, StoredPathIsUsedWhileItExists) {
  const QString file = dir_.filePath("saved.txt");
  // The path is stored before the file exists, so the first lookup falls back to the root folder.
  // Once the file is created, the stored path comes back.
  tarnvel::common::rememberFolder("Path/swd_save_data", file);
  EXPECT_EQ(tarnvel::common::rememberedFolder("Path/swd_save_data"), tarnvel::common::platform::rootFolder());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_EQ(tarnvel::common::rememberedFolder("Path/swd_save_data"), file);
}

}  // namespace

namespace {

// Files of this process cannot grow beyond `bytes` while it lives: a write past
// the limit fails as on a full disk.
class FileSizeLimit {
 public:
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
  // Only the soft limit changes, so the destructor can restore it.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

TEST(TextFile, ReplacesTheFileWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.txt");
  QString error;
  // A longer first export shows the second one replaces the file whole: a leftover tail would
  // follow "10 20 ". The listing shows no extra file remains.
  ASSERT_TRUE(tarnvel::common::writeLocaleTextFile(path, "a much longer earlier export", &error));
  ASSERT_TRUE(tarnvel::common::writeLocaleTextFile(path, "10 20 ", &error)) << error.toStdString();
  EXPECT_EQ(contents(path), "10 20 ");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.txt"});
}

// A write that fails part way (the disk fills at 4096 bytes) is reported with
// its reason, leaves the earlier file as it was and no temporary file behind.
TEST(TextFile, FailureKeepsTheEarlierFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.txt");
  QString error;
  ASSERT_TRUE(tarnvel::common::writeLocaleTextFile(path, "earlier", &error));
  tarnvel::common::TextWriteFailure kind{};
  {
    // 12000 bytes exceed the 4096-byte limit, so the write fails part way. The limit ends with
    // this block, before the file is read back.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(tarnvel::common::writeLocaleTextFile(path, QString(12000, QLatin1Char('7')), &error, &kind));
  }
  EXPECT_EQ(kind, tarnvel::common::TextWriteFailure::Io);
  EXPECT_EQ(error, QString::fromLocal8Bit(strerror(EFBIG)));
  EXPECT_EQ(contents(path), "earlier");
  // Hidden files are listed too, so a leftover file of any kind fails the check.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.txt"});
}

TEST(TextFile, FailuresOfTheTarget) {
  QString error;
  tarnvel::common::TextWriteFailure kind{};
  // A device that refuses every byte: written in place (never replaced) and reported.
  if (QFileInfo::exists("/dev/full")) {
    // /dev/full is not a regular file, so it is written in place and reports ENOSPC. It must still
    // not be a regular file afterwards.
    EXPECT_FALSE(tarnvel::common::writeLocaleTextFile("/dev/full", "x", &error, &kind));
    EXPECT_EQ(kind, tarnvel::common::TextWriteFailure::Io);
    EXPECT_EQ(error, QString::fromLocal8Bit(strerror(ENOSPC)));
    EXPECT_FALSE(QFileInfo("/dev/full").isFile());
  }
  QTemporaryDir dir;
  error.clear();
  // A missing parent directory makes the open fail. Only the failure kind and a non-empty reason
  // are checked.
  EXPECT_FALSE(tarnvel::common::writeLocaleTextFile(dir.filePath("no/such/dir.txt"), "x", &error, &kind));
  EXPECT_EQ(kind, tarnvel::common::TextWriteFailure::Io);
  EXPECT_FALSE(error.isEmpty());
}

TEST(SaveFailure, NamesThePathOnce) {
  struct Row {
    QString path, reason, text;
  };
  // The rows cover a plain reason, one or two leading copies of the path, the path later in the
  // reason, and an empty reason.
  const Row rows[] = {
      {"/dev/full", "No space left on device", "保存失败：/dev/full: No space left on device"},
      // a writer that names the file itself
      {"/dev/full", "/dev/full: Is not a regular file", "保存失败：/dev/full: Is not a regular file"},
      {"/a/old.xls", "/a/old.xls: /a/old.xls: Read-only file system",
       "保存失败：/a/old.xls: Read-only file system"},
      // a reason that mentions the path elsewhere keeps it
      {"/a/b.txt", "cannot replace /a/b.txt", "保存失败：/a/b.txt: cannot replace /a/b.txt"},
      {"/a/b.txt", "", "保存失败：/a/b.txt: unknown error"},
  };
  for (const Row& r : rows) EXPECT_EQ(tarnvel::common::saveFailureText(r.path, r.reason), r.text);
}
