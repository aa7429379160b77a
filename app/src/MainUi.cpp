/*
 * Builds the main window from a list of tab specifications: the title, the icon and a geometry
 * taken from the screen, a Help menu with three actions, the tabs in list order, and the log
 * directories under the current directory. The two document actions look up a file by its exact
 * name in the current directory and hand it to documentOpener, a replaceable static. A missing or
 * unopenable document is reported in a notice. Closing the window asks first; on Yes, each tab
 * implementing ConnectionTab that has an open connection is closed before the event is accepted.
 */
#include "app/MainUi.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>

#include "app/About.h"
#include "app/Shell.h"
#include "widgets/ConnectionTab.h"
#include "widgets/MessageBox.h"

namespace tarnvel::app {

// The default opener returns the desktop service's result, so it is false when no application
// takes the local file.
std::function<bool(const QString&)> MainUi::documentOpener = [](const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
};

MainUi::MainUi(const QList<TabSpec>& tabs, QWidget* parent) : QMainWindow(parent) {
  init_ui(tabs);
}

void MainUi::init_ui(const QList<TabSpec>& tabs) {
  Title = QStringLiteral("Tarnvel V1.0.9");
  setWindowTitle(Title);
  setWindowIcon(QIcon(QStringLiteral("./Images/Tarnvel.ico")));

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = tarnvel::app::mainWindowGeometry(screen->geometry().size());
    resize(g.size());
    move(g.topLeft());
  }

  QMenu* help = menuBar()->addMenu(QStringLiteral("帮助"));
  help->addAction(QIcon(QStringLiteral("./Images/user.png")), QStringLiteral("用户手册"), this,
                  &MainUi::OpenFile);
  help->addAction(QIcon(QStringLiteral("./Images/user.png")), QStringLiteral("更新日志"), this,
                  &MainUi::OpenFile1);
  help->addAction(QIcon(QStringLiteral("./Images/about.png")), QStringLiteral("关于软件"), this,
                  &MainUi::AboutInfo);

  tab_Widget = new QTabWidget(this);
  // The first three tabs are also kept in the named fields, in list order. Later tabs live only in
  // the tab widget, and named fields past the list's end stay null.
  QWidget** named[] = {&tab_uartprint, &tab_swdprint, &tab_globalshow};
  for (int i = 0; i < tabs.size(); ++i) {
    QWidget* tab = tabs[i].make(tab_Widget);
    tab_Widget->addTab(tab, tabs[i].title);
    if (i < 3) *named[i] = tab;
  }
  setCentralWidget(tab_Widget);
  // With an empty tab list there is no index to select, so the call is skipped.
  if (tab_Widget->count() > 0) tab_Widget->setCurrentIndex(0);

  qsssStyle = QString::fromLatin1(tarnvel::widgets::kMessageBoxStyle);
  tarnvel::app::ensureLogDirectories(QDir::current());
}

void MainUi::openHelpDocument(const QString& name, const QString& missingText) {
  const QString path = tarnvel::app::findHelpDocument(QDir::current(), name);
  if (path.isEmpty()) {
    tarnvel::widgets::showNotice(this, QMessageBox::Information, missingText);
    return;
  }
  // No application registered for the document: say so rather than nothing.
  if (!documentOpener(path))
    tarnvel::widgets::showNotice(this, QMessageBox::Warning,
                        QStringLiteral("无法打开%1，请检查是否安装了打开该文件的程序").arg(name));
}

void MainUi::OpenFile() {
  openHelpDocument(QStringLiteral("Tarnvel_UserManual.pdf"), QStringLiteral("用户手册不存在"));
}

void MainUi::OpenFile1() {
  openHelpDocument(QStringLiteral("ReleaseNote.txt"), QStringLiteral("更新日志不存在"));
}

void MainUi::AboutInfo() {
  auto* about = new About(this);
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->label2->setText(Title);
  about->setModal(true);
  about->show();
}

void MainUi::closeEvent(QCloseEvent* event) {
  // The event is ignored up front, so any answer other than Yes, including dismissing the box,
  // leaves the window open.
  event->ignore();
  const auto answer =
      tarnvel::widgets::showMessage(this, QMessageBox::Question, QStringLiteral("Tarnvel"),
                           QStringLiteral("是否关闭Tarnvel?"), QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  for (int i = 0; i < tab_Widget->count(); ++i) {
    // A tab that does not implement ConnectionTab gives null and is skipped.
    auto* tab = dynamic_cast<tarnvel::widgets::ConnectionTab*>(tab_Widget->widget(i));
    if (tab && tab->connectionOpen()) tab->closeConnection();
  }
  event->accept();
}

}  // namespace tarnvel::app
