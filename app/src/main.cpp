/*
 * Shows the start image scaled into three quarters of the primary screen, builds the main window
 * with the default tabs, and closes the splash once the window is shown.
 */
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>

#include "app/MainUi.h"
#include "app/Shell.h"

int main(int argc, char* argv[]) {
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QApplication app(argc, argv);

  QPixmap image(QStringLiteral("./Images/Start.png"));
  if (!image.isNull()) {
    const QSize bound = tarnvel::app::splashBound(QGuiApplication::primaryScreen()->geometry().size());
    image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QSplashScreen splash(image);
  splash.show();
  // Processing events lets the splash paint before the slow window construction begins.
  app.processEvents();

  tarnvel::app::MainUi window;
  window.show();
  splash.finish(&window);
  return app.exec();
}
