// The probe library's error that a call throws; a test failure when it throws none.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "dap/Probe.h"

namespace tarnvel::dap::test {

inline Error errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error(ErrorKind::Other, "none");
}

}  // namespace tarnvel::dap::test
