// The texts of the cursor marker and of the A/B measurement label.
#pragma once

#include <QString>

namespace tarnvel::plot {

// What the x axis counts: seconds since the source was opened or cleared, or
// the sample index.
enum class XUnit { Seconds, Index };

// Cursor text for a sample at x with the value text `yText`:
//   seconds: "x = 1min1.0000s,y = 5" above 60 s, else "x = 0.5000s,y = 5";
//   index:   "x = 12,y = 5".
QString cursorText(XUnit unit, double x, const QString& yText);

enum class PointRole { A, B, Difference };

// One part of the measurement line: the A text, the B text or the difference
// text (x is then the difference of the two x values). Seconds pick their unit
// by size: minutes above 60 s (positive values only), seconds above 1 s,
// milliseconds above 1 ms, microseconds below. The coordinates are wrapped in
// a red span; the caption stays in the label's colour.
QString pointText(PointRole role, XUnit unit, double x, const QString& yText);

// The value text of a difference B - A: an integer when both are integers.
QString differenceValueText(double yA, bool floatingA, double yB, bool floatingB);

}  // namespace tarnvel::plot
