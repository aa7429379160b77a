// How numbers are shown to the user: cursor and measurement texts, log lines
// and text exports all go through these functions, so a value reads the same
// everywhere.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace tarnvel::plot {

// A floating value in the shortest decimal form that reads back as the same
// double, always with a decimal point or an exponent, in exponent form below
// 0.0001 and from 1e16 on: 2.0, 0.1, -3.25, 1e-05, 1e+16, 1.5e+16.
// Infinities and NaN print as inf, -inf and nan.
std::string floatText(double v);

// An integer in decimal.
std::string intText(int64_t v);

// The value text of a sample: integers print as integers, anything else as
// floatText. `integer` says which kind the sample is; a value that claims to be
// an integer but is not integral (or is out of range) prints as a float.
QString valueText(double v, bool integer);

}  // namespace tarnvel::plot
