#include <gtest/gtest.h>

#include <QApplication>

// Widget tests run headless unless the caller chose a platform (for example
// xcb under Xvfb to look at a window).
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
