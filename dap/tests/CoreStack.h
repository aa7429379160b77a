// The layers a tab builds on an open probe, for tests and benchmarks: the
// probe opened (reset asserted if asked) at a clock, the debug port powered
// up, MEM-AP 0 and the Cortex-M core on it. Members are destroyed core first.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "dap/CortexM.h"
#include "dap/DebugPort.h"
#include "dap/MemAp.h"
#include "dap/Probe.h"

namespace tarnvel::dap::test {

struct CoreStack {
  CoreStack(std::shared_ptr<Probe> p, uint32_t clockHz, bool assertReset) : probe(std::move(p)) {
    Session& session = probe->createSession();
    probe->open();
    if (assertReset) probe->assertReset(true);
    probe->setClock(clockHz);
    dp = std::make_unique<DebugPort>(probe->link());
    dp->init();
    dp->powerUp();
    ap = std::make_unique<MemAp>(*dp, 0);
    ap->init();
    core = std::make_unique<CortexM>(session, *ap);
    core->init();
  }

  std::shared_ptr<Probe> probe;
  std::unique_ptr<DebugPort> dp;
  std::unique_ptr<MemAp> ap;
  std::unique_ptr<CortexM> core;
};

}  // namespace tarnvel::dap::test
