// A tool tab that may hold a serial port or probe connection. The main window
// asks each tab on closing and has it close an open connection through the
// tab's own open/close handler.
#pragma once

namespace tarnvel {

class ConnectionTab {
 public:
  virtual ~ConnectionTab() = default;
  // True while the tab's open/close button no longer reads its "open" text.
  virtual bool connectionOpen() const = 0;
  // Runs the tab's open/close handler, which closes the connection.
  virtual void closeConnection() = 0;
};

}  // namespace tarnvel
