#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/About.h"
#include "app/MainUi.h"
#include "widgets/ConnectionTab.h"
#include "widgets/MessageBox.h"

using namespace tarnvel::app;

namespace {

// A stand-in tab: connected while its button does not read `openText`;
// its handler toggles the button as the real tabs' handlers do.
class StandInTab : public QWidget, public tarnvel::widgets::ConnectionTab {
 public:
  // The button starts with openText, so a new tab reads as not connected.
  StandInTab(const QString& openText, QWidget* parent) : QWidget(parent), openText_(openText) {
    right_button1 = new QPushButton(openText, this);
  }
  bool connectionOpen() const override { return right_button1->text() != openText_; }
  void closeConnection() override { OpenSer(); }
  void OpenSer() {
    ++handlerCalls;
    // Each call flips the state: an open tab gets openText back, and a closed one gets another
    // text.
    right_button1->setText(connectionOpen() ? openText_ : QStringLiteral("关闭"));
  }
  QPushButton* right_button1;
  int handlerCalls = 0;

 private:
  QString openText_;
};

class MainUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = QDir::currentPath();
    // The window creates its log directories in the current directory, so each test works in its
    // own temporary one. TearDown destroys the window before restoring the previous directory.
    QDir::setCurrent(dir_.path());
    window_ = std::make_unique<MainUi>(QList<TabSpec>{
        {"UARTPrint", [](QWidget* p) { return new StandInTab("打开串口", p); }},
        {"SWDPrint", [](QWidget* p) { return new StandInTab("打开连接", p); }},
        {"全局变量监视", [](QWidget* p) { return new StandInTab("打开连接", p); }},
    });
  }
  void TearDown() override {
    window_.reset();
    QDir::setCurrent(old_);
  }
  StandInTab* tab(int i) { return static_cast<StandInTab*>(window_->tab_Widget->widget(i)); }
  bool closeWindow() {
    // closeWindow reports whether closeEvent left the event accepted, which happens only when the
    // window agrees to close.
    QCloseEvent event;
    QApplication::sendEvent(window_.get(), &event);
    return event.isAccepted();
  }

  QTemporaryDir dir_;
  QString old_;
  std::unique_ptr<MainUi> window_;
};

TEST_F(MainUiTest, BuildsTitleMenuTabsAndLogDirectories) {
  EXPECT_EQ(window_->windowTitle(), "Tarnvel V1.0.9");
  const QList<QAction*> menus = window_->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "帮助");
  QStringList actions;
  for (QAction* a : menus[0]->menu()->actions()) actions << a->text();
  EXPECT_EQ(actions, QStringList({"用户手册", "更新日志", "关于软件"}));
  ASSERT_EQ(window_->tab_Widget->count(), 3);
  EXPECT_EQ(window_->tab_Widget->tabText(2), "全局变量监视");
  EXPECT_EQ(window_->tab_Widget->currentIndex(), 0);
  EXPECT_EQ(window_->tab_swdprint, window_->tab_Widget->widget(1));
  EXPECT_TRUE(QDir("loginfo/SWD").exists());
}

TEST_F(MainUiTest, CloseYesClosesOnlyConnectedTabs) {
  tab(0)->OpenSer();  // UART receiving
  tab(1)->OpenSer();  // SWD print connected
  // The counters are reset so only calls made while closing are counted. Tabs 0 and 1 expect one
  // call each; tab 2 was never opened and expects none.
  tab(0)->handlerCalls = tab(1)->handlerCalls = 0;
  tarnvel::widgets::MessageRecorder boxes;
  boxes.answer(QMessageBox::Yes);
  EXPECT_TRUE(closeWindow());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].title, "Tarnvel");
  EXPECT_EQ(boxes.shown()[0].text, "是否关闭Tarnvel?");
  EXPECT_EQ(boxes.shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(tab(0)->handlerCalls, 1);
  EXPECT_EQ(tab(1)->handlerCalls, 1);
  EXPECT_EQ(tab(2)->handlerCalls, 0);
  EXPECT_FALSE(tab(0)->connectionOpen());
  EXPECT_FALSE(tab(1)->connectionOpen());
}

TEST_F(MainUiTest, CloseNoOrDismissedLeavesEverything) {
  tab(0)->OpenSer();
  tab(2)->OpenSer();
  // Escape stands for a dismissed box. Any answer but Yes keeps every connection open, and
  // handlerCalls stays at the 1 from opening the tab.
  for (auto answer : {QMessageBox::No, QMessageBox::Escape}) {
    tarnvel::widgets::MessageRecorder boxes;
    boxes.answer(answer);
    EXPECT_FALSE(closeWindow());
    EXPECT_TRUE(tab(0)->connectionOpen());
    EXPECT_TRUE(tab(2)->connectionOpen());
    EXPECT_EQ(tab(0)->handlerCalls, 1);
  }
}

TEST_F(MainUiTest, HelpDocumentsOpenOrTellTheyAreMissing) {
  QStringList opened;
  auto previous = MainUi::documentOpener;
  MainUi::documentOpener = [&](const QString& p) {
    opened << p;
    return true;
  };
  // Only a file differing in case from the manual's name exists, so the manual must still count as
  // missing, even on a case-insensitive file system.
  QFile wrongCase("tarnvel_UserManual.pdf");
  ASSERT_TRUE(wrongCase.open(QIODevice::WriteOnly));
  wrongCase.close();
  {
    tarnvel::widgets::MessageRecorder boxes;
    window_->OpenFile();
    window_->OpenFile1();
    // Neither document exists yet, so each call shows its own notice, in call order.
    EXPECT_EQ(boxes.texts(), QStringList({"用户手册不存在", "更新日志不存在"}));
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown()[0].title, "提示");
  }
  QFile note("ReleaseNote.txt");
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.close();
  tarnvel::widgets::MessageRecorder boxes;
  window_->OpenFile1();
  EXPECT_TRUE(boxes.shown().empty());
  EXPECT_EQ(opened, QStringList({QDir::current().absoluteFilePath("ReleaseNote.txt")}));
  // A document no application opens is reported.
  MainUi::documentOpener = [](const QString&) { return false; };
  window_->OpenFile1();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(boxes.shown()[0].text.contains("ReleaseNote.txt"));
  // The static is restored so later tests get the desktop opener again.
  MainUi::documentOpener = previous;
}

TEST_F(MainUiTest, AboutTwiceMakesTwoDialogs) {
  window_->AboutInfo();
  window_->AboutInfo();
  // Each call parents a new dialog to the window, so two calls leave two children to find before
  // they are closed.
  const QList<About*> dialogs = window_->findChildren<About*>();
  ASSERT_EQ(dialogs.size(), 2);
  for (About* d : dialogs) {
    EXPECT_EQ(d->windowTitle(), "关于软件");
    EXPECT_EQ(d->label1->text(), "软件名称:");
    EXPECT_EQ(d->label2->text(), "Tarnvel V1.0.9");
    EXPECT_TRUE(d->isModal());
    d->close();
  }
}

}  // namespace
