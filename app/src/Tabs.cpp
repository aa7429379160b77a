#include "app/MainUi.h"
#include "global/GlobalShow.h"
#include "swd/SWDPrint.h"
#include "uart/UARTPrint.h"

// The main window's three tabs, in the order the window shows them.
QList<TabSpec> defaultTabs() {
  QList<TabSpec> tabs;
  tabs.append({QStringLiteral("UARTPrint"), [](QWidget* parent) { return new tarnvel::uart::UARTPrint(parent); }});
  tabs.append({QStringLiteral("SWDPrint"), [](QWidget* parent) { return new tarnvel::swd::SWDPrint(parent); }});
  tabs.append({QStringLiteral("全局变量监视"), [](QWidget* parent) { return new GlobalShow(parent); }});
  return tabs;
}
