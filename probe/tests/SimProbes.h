// Simulated probes on loopback for the connection tests: each one a
// SimProbe behind its own TCP server, reached through the real TCP transport.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dap/Probe.h"
#include "dapsim/Server.h"
#include "dapsim/SimProbe.h"

namespace tarnvel::probe::test {

struct SimProbeOnTcp {
  explicit SimProbeOnTcp(const std::string& product) : sim(dapsim::ProbeModel::highSpeedBulk()) {
    dapsim::ProbeIdentity id;
    id.product = product;
    sim.setIdentity(id);
    dapsim::ServerOptions options;
    options.port = 0;
    server = std::make_unique<dapsim::Server>(sim, options);
    std::string error;
    started = server->start(&error);
    EXPECT_TRUE(started) << error;
  }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(server->port()); }
  std::shared_ptr<dap::Probe> probe() const {
    return dap::makeNetworkProbe(hostPort(), sim.identity().product);
  }

  dapsim::SimProbe sim;
  std::unique_ptr<dapsim::Server> server;
  bool started = false;
};

}  // namespace tarnvel::probe::test
