#include "app/MainUi.h"
#include "global/GlobalShow.h"
#include "swd/SWDPrint.h"
#include "uart/UARTPrint.h"

namespace tarnvel::app {

// The main window's three tabs, in the order the window shows them.
QList<TabSpec> defaultTabs() {
  QList<TabSpec> tabs;
  tabs.append({QStringLiteral("UARTPrint"), [](QWidget* parent) { return new uart::UARTPrint(parent); }});
  tabs.append({QStringLiteral("SWDPrint"), [](QWidget* parent) { return new swd::SWDPrint(parent); }});
  tabs.append({QStringLiteral("全局变量监视"), [](QWidget* parent) { return new global::GlobalShow(parent); }});
  return tabs;
}

}  // namespace tarnvel::app
