// A tool tab that may hold a serial port or probe connection. The main window
// asks each tab on closing and has it close an open connection through the
// tab's own open/close handler.
#pragma once

#include <QTimer>
#include <utility>

#include "widgets/SaveDialog.h"
#include "widgets/TabLifecycle.h"

namespace tarnvel::widgets {

class ConnectionTab {
 public:
  virtual ~ConnectionTab() = default;
  // True while a connection is opening or open: the tab's open/close button
  // no longer reads its "open" text.
  virtual bool connectionOpen() const = 0;
  // Runs the tab's open/close handler, which closes the connection.
  virtual void closeConnection() = 0;
};

// The part every connection tab shares: its lifecycle (states, workers,
// hand-over wake-ups, the redraw tick) and its save dialog. The tab names its
// open/close handler in openClose().
class LifecycleTab : public ConnectionTab {
 public:
  // `stopWaitMs`: see TabLifecycle.
  explicit LifecycleTab(unsigned long stopWaitMs) : lifecycle(stopWaitMs) {}

  bool connectionOpen() const override { return lifecycle.connectionOpen(); }
  void closeConnection() override { openClose(); }

  // Replaces the save dialog (tests).
  using SaveDialog = tarnvel::widgets::SaveDialog;
  void setSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }

  TabLifecycle lifecycle;
  QTimer& time_draw = lifecycle.redrawTimer();

 protected:
  virtual void openClose() = 0;
  SaveDialog saveDialog_;
};

}  // namespace tarnvel::widgets