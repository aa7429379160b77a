#include <gtest/gtest.h>

#include <QCoreApplication>

// Plain logic tests still get a QCoreApplication, so Qt Core types that need
// one (settings, timers, queued signals) behave as they do in the program.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
