/*
 * Builds the About dialog, sized from the primary screen, with a caption, an empty label for the
 * caller to fill and a line spanning both grid columns.
 */
#include "app/About.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/Shell.h"

namespace tarnvel::app {

About::About(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于软件"));
  // With no primary screen the dialog keeps its default size.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    resize(tarnvel::app::aboutSize(screen->geometry().size()));
  main_layout = new QGridLayout(this);
  main_layout->setSpacing(2);
  label1 = new QLabel(QStringLiteral("软件名称:"), this);
  label2 = new QLabel(this);
  label3 = new QLabel(QStringLiteral("版权所有 © 2026 Tarnvel 开发团队，保留所有权利。"), this);
  main_layout->addWidget(label1, 0, 0);
  main_layout->addWidget(label2, 0, 1);
  main_layout->addWidget(label3, 1, 0, 1, 2);
}

}  // namespace tarnvel::app
