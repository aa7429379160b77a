#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/Platform.h"
#include "common/RememberedFolder.h"
#include "common/Settings.h"

namespace {

// Runs each test in an empty working directory, since config.ini lives there.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = QDir::currentPath();
    ASSERT_TRUE(dir_.isValid());
    QDir::setCurrent(dir_.path());
  }
  void TearDown() override { QDir::setCurrent(old_); }
  QString readIni() {
    QFile f(dir_.filePath("config.ini"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QTemporaryDir dir_;
  QString old_;
};

using SettingsTest = InTempDir;
using RememberedFolderTest = InTempDir;

TEST_F(SettingsTest, WritesToDiskAtOnceAndReadsBackUtf8) {
  tarnvel::settings::setValue("Variables/default_variables", QStringLiteral("全局;a"));
  EXPECT_TRUE(readIni().contains("[Variables]"));
  EXPECT_EQ(tarnvel::settings::value("Variables/default_variables").toString(), QStringLiteral("全局;a"));
}

TEST_F(SettingsTest, ValueOrWriteWritesTheDefaultOnlyWhenAbsent) {
  EXPECT_EQ(tarnvel::settings::valueOrWrite("Address/default_address", "0x20000000").toString(),
            "0x20000000");
  EXPECT_TRUE(readIni().contains("default_address=0x20000000"));
  tarnvel::settings::setValue("Address/default_address", "0x20001000");
  EXPECT_EQ(tarnvel::settings::valueOrWrite("Address/default_address", "0x20000000").toString(),
            "0x20001000");
}

TEST_F(SettingsTest, ListSplitsOnCommasAndDropsBlanks) {
  QFile f("config.ini");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[Serial]\nextra_ports=/dev/pts/3, /tmp/ttyA,,\n[Probe]\nnetwork_probes=\"127.0.0.1:4441\"\n");
  f.close();
  EXPECT_EQ(tarnvel::settings::list("Serial/extra_ports"), QStringList({"/dev/pts/3", "/tmp/ttyA"}));
  EXPECT_EQ(tarnvel::settings::list("Probe/network_probes"), QStringList({"127.0.0.1:4441"}));
  EXPECT_TRUE(tarnvel::settings::list("Probe/absent").isEmpty());
}

TEST_F(RememberedFolderTest, AbsentKeyFallsBackToDefaultPathAndWritesIt) {
  EXPECT_EQ(tarnvel::rememberedFolder("Path/uart_save_data"), tarnvel::platform::defaultFolder());
  EXPECT_EQ(tarnvel::settings::value("Path/default_path").toString(), tarnvel::platform::defaultFolder());
  EXPECT_FALSE(tarnvel::settings::contains("Path/uart_save_data"));
  tarnvel::settings::setValue("Path/default_path", "/some/where");
  EXPECT_EQ(tarnvel::rememberedFolder("Path/uart_save_data"), "/some/where");
}

TEST_F(RememberedFolderTest, StoredPathIsUsedWhileItExists) {
  const QString file = dir_.filePath("saved.txt");
  tarnvel::rememberFolder("Path/swd_save_data", file);
  EXPECT_EQ(tarnvel::rememberedFolder("Path/swd_save_data"), tarnvel::platform::rootFolder());
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_EQ(tarnvel::rememberedFolder("Path/swd_save_data"), file);
}

}  // namespace
