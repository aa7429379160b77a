/*
 * Keeps one process-wide list of named firmware factories and runs one firmware at a time on its
 * own thread. create splits "name:args" at the first colon and passes the rest to the factory.
 * FirmwareRunner::start always stops any running firmware first, and stop sets the shared flag,
 * joins the thread and then frees the firmware.
 */
#include "dapsim/Scenario.h"

#include <algorithm>

namespace tarnvel::dapsim {

ScenarioRegistry& ScenarioRegistry::instance() {
  static ScenarioRegistry registry;
  return registry;
}

// Duplicate names are rejected, so the first registration of a name wins.
bool ScenarioRegistry::add(const std::string& name, const std::string& description, FirmwareFactory factory) {
  for (const Entry& e : entries_)
    if (e.name == name) return false;
  entries_.push_back({name, description, std::move(factory)});
  return true;
}

std::unique_ptr<Firmware> ScenarioRegistry::create(const std::string& nameAndArgs) const {
  size_t colon = nameAndArgs.find(':');
  std::string name = nameAndArgs.substr(0, colon);
  // With no colon the whole string is the name and args is empty; "x:a:b" gives name "x" and args
  // "a:b".
  std::string args = colon == std::string::npos ? std::string() : nameAndArgs.substr(colon + 1);
  for (const Entry& e : entries_)
    if (e.name == name) return e.factory(args);
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> ScenarioRegistry::list() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : entries_) out.emplace_back(e.name, e.description);
  std::sort(out.begin(), out.end());
  return out;
}

void FirmwareRunner::start(std::unique_ptr<Firmware> firmware, Bus& bus) {
  stop();
  firmware_ = std::move(firmware);
  // A null firmware leaves the runner stopped, with no thread.
  if (!firmware_) return;
  stop_ = false;
  Firmware* f = firmware_.get();
  // The thread uses a raw pointer, so firmware_ must outlive it; stop joins before it resets.
  thread_ = std::thread([this, f, &bus] { f->run(bus, stop_); });
}

void FirmwareRunner::stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  firmware_.reset();
}

}  // namespace tarnvel::dapsim
