// Which probe a capture opens: the probe list as the tabs see it (USB probes
// and the network probes of config.ini), looked up by product name, or a
// network probe named by HOST:PORT.
#pragma once

#include <QString>
#include <string>

#include <memory>

#include "capture/Status.h"
#include "dap/Probe.h"
#include "probe/Connection.h"
#include "probe/ThreadConnection.h"

namespace tarnvel::capture {

struct ProbeChoice {
  probe::ProbeList list;       // holds the chosen probe under `name`
  std::string name;            // its product name
  probe::Enumerator enumerate; // what a reconnection enumerates
};

// "usb" or "network" from a probe's id.
QString probeKind(const dap::Probe& probe);
// One line per probe: product name, kind, where it is (tab-separated).
QString probeLines(const dap::ProbeList& probes);

// Whether `wanted` has the form HOST:PORT.
bool isHostPort(const QString& wanted);

// `wanted` empty: the first probe of the list. False with the message in *error
// when no probe answers to it.
bool chooseProbe(const QString& wanted, const probe::Enumerator& enumerate, ProbeChoice* out, QString* error);

// chooseProbe(), then the tabs' connection sequence and the worker's
// ThreadConnection. Done, or NoProbe / ConnectFailed with the message in
// *error. *opened is the probe the sequence opened, also after a failure.
Status connectProbe(const QString& wanted, const probe::Enumerator& enumerate, probe::ResetStep reset, uint32_t hz,
                    std::shared_ptr<dap::Probe>* opened, std::shared_ptr<probe::ThreadConnection>* connection,
                    QString* error);
// Closes the probe in use (after a reconnection, the one open now) and the one the sequence opened.
void closeProbes(const std::shared_ptr<probe::ThreadConnection>& connection, const std::shared_ptr<dap::Probe>& opened);

}  // namespace tarnvel::capture
