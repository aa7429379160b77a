#include "plot/Readout.h"

#include <cmath>

#include "plot/ValueText.h"

namespace tarnvel::plot {

namespace {

// Division rounded down, as the minute split needs it.
void splitMinutes(double x, int* minutes, double* seconds) {
  const double m = std::floor(x / 60.0);
  *minutes = static_cast<int>(m);
  *seconds = x - m * 60.0;
}

// Clamps to the int range before a %d conversion; the texts never meet such
// values in practice, but a stray coordinate must not be undefined behaviour.
int toIntTruncated(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

const char* caption(PointRole role) {
  switch (role) {
    case PointRole::A:
      return "A点位置：";
    case PointRole::B:
      return "B点位置：";
    case PointRole::Difference:
      break;
  }
  return "差值：";
}

// A's texts put spaces around the first "=" of y; B's and the difference's do not.
const char* yEquals(PointRole role, bool minutesRow) {
  if (role == PointRole::A && minutesRow) return ",y = ";
  return ",y=";
}

}  // namespace

QString cursorText(XUnit unit, double x, const QString& yText) {
  if (unit == XUnit::Index) return QString::asprintf("x = %d,y = ", toIntTruncated(x)) + yText;
  if (x > 60) {
    int minutes;
    double seconds;
    splitMinutes(x, &minutes, &seconds);
    return QString::asprintf("x = %dmin%.4fs,y = ", minutes, seconds) + yText;
  }
  return QString::asprintf("x = %.4fs,y = ", x) + yText;
}

QString pointText(PointRole role, XUnit unit, double x, const QString& yText) {
  const QString head = QString::fromUtf8(caption(role)) + "<span style='color: red'>";
  const QString tail = yText + "</span>";
  if (unit == XUnit::Index) {
    const char* eq = role == PointRole::A ? ",y = " : ",y=";
    return head + QString::asprintf("x=%d", toIntTruncated(x)) + eq + tail;
  }
  if (std::fabs(x) > 1 && x > 60) {
    int minutes;
    double seconds;
    splitMinutes(x, &minutes, &seconds);
    return head + QString::asprintf("x=%dmin%.4fs", minutes, seconds) + yEquals(role, true) + tail;
  }
  if (std::fabs(x) > 1) return head + QString::asprintf("x=%.4fs", x) + yEquals(role, false) + tail;
  if (std::fabs(x) * 1000 > 1) {
    const double ms = std::round(x * 1000 * 1000) / 1000;
    return head + QString::asprintf("x=%.1fms", ms) + yEquals(role, false) + tail;
  }
  const double us = x * 1000000;
  // Differences round half to even; single points are truncated.
  const int shown = role == PointRole::Difference ? toIntTruncated(std::nearbyint(us)) : toIntTruncated(us);
  return head + QString::asprintf("x=%dus", shown) + yEquals(role, false) + tail;
}

QString differenceValueText(double yA, bool floatingA, double yB, bool floatingB) {
  const bool floating = floatingA || floatingB;
  return valueText(yB - yA, !floating);
}

}  // namespace tarnvel::plot
