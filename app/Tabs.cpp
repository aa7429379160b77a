#include "app/MainUi.h"

QList<TabSpec> defaultTabs() {
  QList<TabSpec> tabs;
  return tabs;
}
