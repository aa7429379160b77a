/*
 * Picks and connects a debug probe from a --probe value. A HOST:PORT form queries one network
 * probe directly. An empty value takes the first probe of the enumerated list, and any other text
 * must name a probe in that list. chooseProbe fills a ProbeChoice with the list, the chosen name
 * and an enumerator for later re-enumeration. connectProbe hands these to a ThreadConnection after
 * probe::connect, and closeProbes closes what the connection holds and what was opened.
 */
#include "capture/ProbeChoice.h"

#include <QRegularExpression>

namespace tarnvel::capture {

QString probeKind(const dap::Probe& probe) {
  // rfind with position 0 is a prefix test: ids starting with "tcp:" are network probes, all
  // others are shown as usb.
  return probe.id().rfind("tcp:", 0) == 0 ? QStringLiteral("network") : QStringLiteral("usb");
}

// Writes one tab-separated line per non-null probe: product name, kind, and the id after its first
// colon. For example, id "tcp:bench:4242" shows "bench:4242", and an id without a colon is shown
// whole.
QString probeLines(const dap::ProbeList& probes) {
  QString text;
  for (const auto& p : probes) {
    if (!p) continue;
    const std::string& id = p->id();
    const size_t colon = id.find(':');
    text += QStringLiteral("%1\t%2\t%3\n")
                .arg(QString::fromStdString(p->productName()), probeKind(*p),
                     QString::fromStdString(colon == std::string::npos ? id : id.substr(colon + 1)));
  }
  return text;
}

bool isHostPort(const QString& wanted) {
  // Matches a host with no whitespace or colon, then a colon and one to five digits: "bench:4242"
  // matches, while "bench" and "a:b:1" do not.
  static const QRegularExpression form(QStringLiteral("^[^\\s:]+:\\d{1,5}$"));
  return form.match(wanted).hasMatch();
}

bool chooseProbe(const QString& wanted, const probe::Enumerator& enumerate, ProbeChoice* out, QString* error) {
  if (isHostPort(wanted)) {
    const std::string hostPort = wanted.toStdString();
    // The probe is queried once now to check that one answers. The stored enumerator queries the
    // same host and port again each time, so later re-enumeration sees at most this one probe.
    std::shared_ptr<dap::Probe> p = dap::queryNetworkProbe(hostPort);
    if (!p) {
      *error = QStringLiteral("--probe %1: no probe answers there").arg(wanted);
      return false;
    }
    out->name = p->productName();
    out->list = probe::ProbeList(dap::ProbeList{p});
    out->enumerate = [hostPort] {
      std::shared_ptr<dap::Probe> again = dap::queryNetworkProbe(hostPort);
      return again ? dap::ProbeList{again} : dap::ProbeList{};
    };
    return true;
  }
  // The enumerator runs once here for the choice and is also kept in the choice for later
  // re-enumeration.
  const dap::ProbeList probes = enumerate();
  out->list = probe::ProbeList(probes);
  out->enumerate = enumerate;
  if (wanted.isEmpty()) {
    if (out->list.entries().empty()) {
      *error = QStringLiteral("no probe found (tarnvel-capture probes lists what is seen)");
      return false;
    }
    // With no name given, the first entry of the list is chosen.
    out->name = out->list.entries().front().first;
    return true;
  }
  if (!out->list.find(wanted.toStdString())) {
    *error = QStringLiteral("--probe %1: no probe of that name (tarnvel-capture probes lists what is seen)").arg(wanted);
    return false;
  }
  out->name = wanted.toStdString();
  return true;
}

Status connectProbe(const QString& wanted, const probe::Enumerator& enumerate, probe::ResetStep reset, uint32_t hz,
                    std::shared_ptr<dap::Probe>* opened, std::shared_ptr<probe::ThreadConnection>* connection,
                    QString* error) {
  ProbeChoice choice;
  // Choosing failures give NoProbe. Exceptions from connecting or from building the
  // ThreadConnection give ConnectFailed with the exception's failure text; error is filled in both
  // cases.
  if (!chooseProbe(wanted, enumerate, &choice, error)) return Status::NoProbe;
  try {
    probe::Connected c = probe::connect(choice.list, choice.name, reset, hz, opened);
    *connection = std::make_shared<probe::ThreadConnection>(c.dap, c.daplink, choice.name, hz, choice.enumerate);
  } catch (const std::exception& e) {
    *error = QStringLiteral("connecting to %1: %2")
                 .arg(QString::fromStdString(choice.name), QString::fromStdString(probe::failureTextOf(e)));
    return Status::ConnectFailed;
  }
  return Status::Done;
}

// Either pointer may be null. The connection's current probe and the probe opened at connect are
// each closed when present.
void closeProbes(const std::shared_ptr<probe::ThreadConnection>& connection, const std::shared_ptr<dap::Probe>& opened) {
  if (connection) {
    if (const std::shared_ptr<dap::Probe> current = connection->daplink()) current->close();
  }
  if (opened) opened->close();
}

}  // namespace tarnvel::capture
