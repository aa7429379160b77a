// The main window: Help menu, the tool tabs, the log directories and the
// question on closing.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QTabWidget>
#include <functional>

namespace tarnvel::app {

// One tool tab: its title and how to build it. A tab that holds a connection
// implements tarnvel::widgets::ConnectionTab, which is all the main window knows of it.
struct TabSpec {
  QString title;
  std::function<QWidget*(QWidget* parent)> make;
};

// The tool tabs in their order (UART print, SWD print, global monitor).
QList<TabSpec> defaultTabs();

class MainUi : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainUi(const QList<TabSpec>& tabs = defaultTabs(), QWidget* parent = nullptr);

  QString Title;
  QTabWidget* tab_Widget = nullptr;
  QWidget* tab_uartprint = nullptr;
  QWidget* tab_swdprint = nullptr;
  QWidget* tab_globalshow = nullptr;
  QString qsssStyle;

  // Opens a help document; replaced in tests. Default: the desktop's default application.
  static std::function<bool(const QString& path)> documentOpener;

 public slots:
  void OpenFile();
  void OpenFile1();
  void AboutInfo();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_ui(const QList<TabSpec>& tabs);
  void openHelpDocument(const QString& name, const QString& missingText);
};

}  // namespace tarnvel::app
