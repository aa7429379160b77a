/*
 * Tests the shell's screen arithmetic, log-directory creation and help-document lookup, using a
 * temporary directory wherever the file system is involved.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/Shell.h"

namespace sh = tarnvel::app;

TEST(ShellGeometry, FullHdScreen) {
  const QSize screen(1920, 1080);
  // 1920/8 is 240 and 1080/8 is 135, and three quarters is 1440x810. The About box is 1920/5 = 384
  // by 1080/10 = 108.
  EXPECT_EQ(sh::mainWindowGeometry(screen), QRect(240, 135, 1440, 810));
  EXPECT_EQ(sh::splashBound(screen), QSize(1440, 810));
  EXPECT_EQ(sh::aboutSize(screen), QSize(384, 108));
  // Integer division on odd sizes.
  EXPECT_EQ(sh::mainWindowGeometry(QSize(1366, 767)), QRect(170, 95, 1024, 575));
}

TEST(LogDirectories, CreatesMissingAndLeavesExisting) {
  QTemporaryDir tmp;
  QDir base(tmp.path());
  // One directory is made in advance, with a file in it, to check that existing directories and
  // their contents are left alone.
  ASSERT_TRUE(base.mkpath("loginfo/UART"));
  QFile keep(base.filePath("loginfo/UART/1700000000.txt"));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("kept");
  keep.close();

  EXPECT_TRUE(sh::ensureLogDirectories(base).isEmpty());
  for (const char* d : {"loginfo", "loginfo/Global", "loginfo/UART", "loginfo/SWD"})
    EXPECT_TRUE(QFileInfo(base.filePath(d)).isDir()) << d;
  EXPECT_TRUE(QFile::exists(base.filePath("loginfo/UART/1700000000.txt")));
  EXPECT_TRUE(sh::ensureLogDirectories(base).isEmpty());  // again: nothing to do
}

TEST(LogDirectories, ReportsWhatCannotBeMade) {
  QTemporaryDir tmp;
  QDir base(tmp.path());
  QFile blocker(base.filePath("loginfo"));  // a file where the directory should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QStringList failed = sh::ensureLogDirectories(base);
  // With a file named loginfo in the way, mkdir fails for it and for each of its three children,
  // which makes four.
  EXPECT_EQ(failed.size(), 4);
}

TEST(HelpDocument, LookupIsCaseSensitive) {
  QTemporaryDir tmp;
  QDir dir(tmp.path());
  for (const char* name : {"tarnvel_usermanual.pdf", "ReleaseNote.txt"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Only a lower-case variant of the manual exists, so the exact name is not found.
  EXPECT_TRUE(sh::findHelpDocument(dir, "Tarnvel_UserManual.pdf").isEmpty());
  EXPECT_EQ(sh::findHelpDocument(dir, "ReleaseNote.txt"), dir.absoluteFilePath("ReleaseNote.txt"));
  EXPECT_TRUE(sh::findHelpDocument(dir, "releasenote.txt").isEmpty());
}
