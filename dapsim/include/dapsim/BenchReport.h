// What the benchmark programs print: "BENCH <name> <value> <unit>" lines, and
// figures beside the bound that the probe model allows for them
// (ProbeModel::boundSeconds).
#pragma once

#include <cstdio>
#include <string>

namespace tarnvel::dapsim::bench {

inline void print(const std::string& name, double value, const char* unit) {
  std::printf("BENCH %s %.4g %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

// Prints the bound (`name`_bound, in `unit`) and the figure's share of it
// (`name`_bound_fraction). A figure above its bound means the bound was
// derived wrongly: then a message on stderr and false, and the program is to
// fail. The tolerance only covers rounding in the arithmetic.
inline bool reportBound(const char* program, const std::string& name, double value, double bound,
                        const char* unit) {
  print(name + "_bound", bound, unit);
  const double fraction = value / bound;
  print(name + "_bound_fraction", fraction, "ratio");
  if (fraction <= 1 + 1e-9) return true;
  std::fprintf(stderr, "%s: %s is %.6g %s, above its bound of %.6g %s (fraction %.6f): the bound is wrong\n",
               program, name.c_str(), value, unit, bound, unit, fraction);
  return false;
}

// A share of the wall time (a thread's busy or CPU time): above 1 is a
// measuring fault, reported like a bound exceeded.
inline bool reportShare(const char* program, const std::string& name, double share) {
  print(name, share, "ratio");
  if (share <= 1 + 1e-9) return true;
  std::fprintf(stderr, "%s: %s is %.6f, more than the whole wall time\n", program, name.c_str(), share);
  return false;
}

}  // namespace tarnvel::dapsim::bench
