#include "app/MainUi.h"
#include "global/GlobalShow.h"

// The print tabs' libraries bring their headers; a print tab whose library is
// not part of the build is left out.
#if __has_include("uart/UARTPrint.h")
#include "uart/UARTPrint.h"
#define TARNVEL_HAVE_UART 1
#endif
#if __has_include("swd/SWDPrint.h")
#include "swd/SWDPrint.h"
#define TARNVEL_HAVE_SWD 1
#endif

QList<TabSpec> defaultTabs() {
  QList<TabSpec> tabs;
#ifdef TARNVEL_HAVE_UART
  tabs.append({QStringLiteral("UARTPrint"), [](QWidget* parent) { return new tarnvel::uart::UARTPrint(parent); }});
#endif
#ifdef TARNVEL_HAVE_SWD
  tabs.append({QStringLiteral("SWDPrint"), [](QWidget* parent) { return new swd::SWDPrint(parent); }});
#endif
  tabs.append({QStringLiteral("全局变量监视"), [](QWidget* parent) { return new GlobalShow(parent); }});
  return tabs;
}
