#include "dap/Probe.h"

#include <algorithm>
#include <cctype>
#include <future>

#include "dap/CortexM.h"
#include "dap/TcpTransport.h"

namespace tarnvel::dap {

namespace {
// Plenty for a busy AHB bus; a target that keeps answering WAIT beyond this
// is stuck and the transfer fails with the WAIT error.
constexpr uint16_t kWaitRetries = 256;
// nRESET is held low this long (DAP_SWJ_Pins waits up to the given time for
// the pin to read back, so the release also waits for the line to rise).
constexpr uint16_t kResetHoldMicroseconds = 2000;
constexpr uint32_t kResetReleaseWaitMicroseconds = 100000;
}  // namespace

void Session::resetTarget(ResetKind kind) {
  if (kind == ResetKind::Hardware) {
    probe_.assertReset(true);
    return;
  }
  DebugPort dp(probe_.link());
  dp.init();
  dp.powerUp();
  MemAp ap(dp, 0);
  ap.init();
  CortexM core(*this, ap);
  core.softwareReset();
}

Probe::Probe(std::string productName, std::string id, TransportFactory factory)
    : productName_(std::move(productName)), id_(std::move(id)), factory_(std::move(factory)) {}

Probe::~Probe() {
  close();
}

Session& Probe::createSession() {
  session_ = std::make_unique<Session>(*this);
  return *session_;
}

bool Probe::isOpen() const {
  return link_ && link_->isOpen();
}

DapLink& Probe::link() {
  if (!isOpen()) throw Error(ErrorKind::Other, "Probe " + productName_ + " is not open");
  return *link_;
}

void Probe::open(std::shared_ptr<const StopSignal> stop) {
  // The link object outlives close/open so debug ports built on it stay valid.
  if (!link_) link_ = std::make_unique<DapLink>(factory_());
  if (link_->isOpen()) link_->close();
  // A new connection does not inherit the stop request that ended the last one.
  link_->setStopFlag(std::move(stop));
  try {
    try {
      bringUp();
    } catch (const OutOfStep&) {
      // Answers meant for another host (or a question of ours lost in
      // between): opening again reads away whatever the probe still holds,
      // then the sequence gets one more try.
      bringUp();
    }
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::Other) throw;
    const std::string text = e.what();
    if (text.rfind("Probe " + productName_, 0) == 0) throw;
    throw Error(ErrorKind::Other, "Probe " + productName_ + ": " + text);
  }
}

void Probe::bringUp() {
  link_->open();
  if (!(link_->capabilities() & 0x01)) throw Error(ErrorKind::Other, "Probe " + productName_ + " has no SWD");
  if (link_->send(cmd::Connect{cmd::Connect::kSwd}) != cmd::Connect::kSwd) {
    throw Error(ErrorKind::Other, "DAP_Connect: SWD connection refused by the probe");
  }
  link_->send(cmd::TransferConfigure{0, kWaitRetries, 0});
  link_->send(cmd::SwdConfigure{0});
}

void Probe::close() {
  if (!link_ || !link_->isOpen()) return;
  try {
    link_->send(cmd::Disconnect{});
  } catch (const Error&) {
    // Closing a gone or confused probe must still release it.
  }
  link_->close();
}

void Probe::assertReset(bool asserted) {
  using cmd::SwjPins;
  DapLink& l = link();
  if (asserted) {
    l.send(SwjPins{0, SwjPins::kNReset, 0});
    l.send(cmd::Delay{kResetHoldMicroseconds});
  }
  l.send(SwjPins{SwjPins::kNReset, SwjPins::kNReset, kResetReleaseWaitMicroseconds});
}

void Probe::setClock(uint32_t hz) {
  if (hz == 0) throw Error(ErrorKind::Other, "DAP_SWJ_Clock: clock of 0 Hz");
  link().send(cmd::SwjClock{hz});
  link().setSwdClock(hz);
  clockHz_ = hz;
}

std::shared_ptr<Probe> makeNetworkProbe(const std::string& hostPort, const std::string& productName) {
  HostPort address;
  if (!parseHostPort(hostPort, address)) return nullptr;
  const std::string id = "tcp:" + address.host + ":" + std::to_string(address.port);
  return std::make_shared<Probe>(productName.empty() ? id : productName, id,
                                 [address] { return std::make_unique<TcpTransport>(address); });
}

std::shared_ptr<Probe> queryNetworkProbe(const std::string& hostPort, std::chrono::milliseconds timeout) {
  HostPort address;
  if (!parseHostPort(hostPort, address)) return nullptr;
  try {
    DapLink link(std::make_unique<TcpTransport>(address, timeout, timeout));
    link.transport().open();
    std::string product = link.infoString(cmd::Info::kProduct);
    link.close();
    if (product.empty()) product = "CMSIS-DAP " + address.host + ":" + std::to_string(address.port);
    return makeNetworkProbe(hostPort, product);
  } catch (const Error&) {
    return nullptr;
  }
}

std::vector<std::string> splitProbeSetting(const std::string& value) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(start, end - start);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.erase(0, 1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.pop_back();
    if (!entry.empty()) entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

ProbeList enumerateProbes(const std::vector<std::string>& networkProbes,
                          std::chrono::milliseconds networkTimeout) {
  // Network probes are asked at once, so silent hosts cost one time-out in
  // all rather than one each (a setting with more than 64 entries, one per 64);
  // the list keeps the setting's order.
  constexpr size_t kParallelQueries = 64;
  ProbeList probes = enumerateUsbProbes();
  for (size_t first = 0; first < networkProbes.size(); first += kParallelQueries) {
    std::vector<std::future<std::shared_ptr<Probe>>> answers;
    for (size_t i = first; i < std::min(networkProbes.size(), first + kParallelQueries); ++i) {
      answers.push_back(std::async(std::launch::async, queryNetworkProbe, networkProbes[i], networkTimeout));
    }
    for (auto& answer : answers) {
      if (auto probe = answer.get()) probes.push_back(std::move(probe));
    }
  }
  return probes;
}

}  // namespace tarnvel::dap
