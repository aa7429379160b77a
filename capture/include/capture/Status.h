// The exit statuses of tarnvel-capture, one per way a run can end, and the
// text that --help, the man page and the manual give for them.
#pragma once

namespace tarnvel::capture {

enum Status : int {
  Done = 0,            // finished, or ended by Ctrl-C / SIGTERM with every row written
  Usage = 2,           // bad argument, unknown name, image without debug information, unparsable value
  NoProbe = 3,         // no probe, or the serial port, was found
  ConnectFailed = 4,   // the probe or port was found but the connection failed
  Lost = 5,            // the probe or port was lost mid-capture; what was read so far is written
  OutputFailed = 6,    // the output could not be written (a full disk); what it holds is complete lines
};

// "0  done\n2  usage ...": the table of the statuses, one per line.
const char* statusTable();

}  // namespace tarnvel::capture
