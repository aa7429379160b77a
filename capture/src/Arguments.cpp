/*
 * Turns the command line of tarnvel-capture into checked values. splitCommandLine() sorts the
 * arguments into positionals and an ordered list of named options, and CommandLine looks names up
 * in that list. Each parse function turns one option's text into a value, or into nullopt for
 * anything it does not accept, so the caller can report a usage error.
 */
#include "capture/Arguments.h"

#include <QRegularExpression>
#include <cmath>

namespace tarnvel::capture {

// A number, which may have a fraction or start at the point, then an optional unit. No unit means
// seconds, and "m" and "min" both mean minutes: "1.5 min" gives 90 and "250ms" gives 0.25.
std::optional<double> parseDuration(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\s*(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*(ms|s|m|min|h)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  double v = m.captured(1).toDouble();
  const QString unit = m.captured(2).toLower();
  if (unit == QLatin1String("ms")) v /= 1000;
  else if (unit == QLatin1String("m") || unit == QLatin1String("min")) v *= 60;
  else if (unit == QLatin1String("h")) v *= 3600;
  // Refuses zero ("0s", ".0") and anything above 1e9 seconds.
  if (!(v > 0) || !std::isfinite(v) || v > 1e9) return std::nullopt;
  return v;
}

// The trimmed text must equal one of the clock table's texts, ignoring case; the first match gives
// its frequency.
std::optional<uint32_t> parseClock(const QString& text) {
  for (const probe::ClockChoice& c : probe::clockTable())
    if (text.trimmed().compare(QLatin1String(c.text), Qt::CaseInsensitive) == 0) return c.hz;
  return std::nullopt;
}

QString clockChoices() {
  QStringList texts;
  for (const probe::ClockChoice& c : probe::clockTable()) texts << QLatin1String(c.text);
  return texts.join(QStringLiteral(", "));
}

std::optional<probe::ResetStep> parseReset(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("none")) return probe::ResetStep::None;
  if (t == QLatin1String("soft")) return probe::ResetStep::Software;
  if (t == QLatin1String("hard")) return probe::ResetStep::Hardware;
  return std::nullopt;
}

// Duplicates merge in the set. Any empty or non-decimal part ("1,,2", "x") or any number outside
// 0..15 refuses the whole list.
std::optional<std::set<int>> parseTerminals(const QString& text) {
  std::set<int> out;
  for (const QString& part : text.split(QLatin1Char(','))) {
    bool ok = false;
    const int t = part.trimmed().toInt(&ok, 10);
    if (!ok || t < 0 || t > 15) return std::nullopt;
    out.insert(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One to eight hex digits with an optional 0x, so every match fits 32 bits: "0x20000000" and
// "20000000" give the same address.
std::optional<uint32_t> parseAddress(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(?:0[xX])?([0-9A-Fa-f]{1,8})$"));
  const QRegularExpressionMatch m = form.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toUInt(nullptr, 16);
}

// The pattern allows only digits, with no sign. Nineteen digits can still exceed 64 bits, which
// toULongLong reports through ok. The result always lies in 1..max.
std::optional<uint64_t> parseCount(const QString& text, uint64_t max) {
  static const QRegularExpression form(QStringLiteral("^\\d{1,19}$"));
  if (!form.match(text.trimmed()).hasMatch()) return std::nullopt;
  bool ok = false;
  const qulonglong v = text.trimmed().toULongLong(&ok);
  if (!ok || v < 1 || v > max) return std::nullopt;
  return v;
}

// Returns the list's own spelling, so "int16" comes back as "Int16".
std::optional<QString> parseUartType(const QString& text) {
  for (const char* t : {"Int8", "Uint8", "Int16", "Uint16", "Int32", "Uint32"})
    if (text.trimmed().compare(QLatin1String(t), Qt::CaseInsensitive) == 0) return QString::fromLatin1(t);
  return std::nullopt;
}

// Options keep command-line order, so value() gives the first occurrence and values() gives all of
// them in order.
bool CommandLine::has(const QString& name) const {
  for (const auto& o : options)
    if (o.first == name) return true;
  return false;
}

QString CommandLine::value(const QString& name, const QString& fallback) const {
  for (const auto& o : options)
    if (o.first == name) return o.second;
  return fallback;
}

QStringList CommandLine::values(const QString& name) const {
  QStringList all;
  for (const auto& o : options)
    if (o.first == name) all << o.second;
  return all;
}

// Positionals are arguments not starting with "--", a lone "-", and everything after "--". A flag
// must come without "=". A valued option takes the text after "=", or else the next argument, even
// one starting with "--". A valued option may appear twice only if it is repeatable; flags may
// always repeat. On failure, *error holds the reason.
bool splitCommandLine(const QStringList& args, const QStringList& valued, const QStringList& flags,
                      const QStringList& repeatable, CommandLine* out, QString* error) {
  *out = CommandLine();
  bool optionsEnded = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (optionsEnded || !a.startsWith(QLatin1String("--")) || a == QLatin1String("-")) {
      out->positional << a;
      continue;
    }
    if (a == QLatin1String("--")) {
      optionsEnded = true;
      continue;
    }
    const int eq = a.indexOf(QLatin1Char('='));
    // "--out=x.csv" gives the name "--out" and the value "x.csv"; without "=", the whole argument
    // is the name.
    const QString name = eq < 0 ? a : a.left(eq);
    if (flags.contains(name)) {
      if (eq >= 0) {
        *error = QStringLiteral("%1 takes no value").arg(name);
        return false;
      }
      out->options.append({name, QString()});
      continue;
    }
    if (!valued.contains(name)) {
      *error = QStringLiteral("unknown option %1").arg(name);
      return false;
    }
    QString v;
    if (eq >= 0) {
      v = a.mid(eq + 1);
    } else if (i + 1 < args.size()) {
      v = args[++i];
    } else {
      *error = QStringLiteral("%1 needs a value").arg(name);
      return false;
    }
    if (out->has(name) && !repeatable.contains(name)) {
      *error = QStringLiteral("%1 given twice").arg(name);
      return false;
    }
    out->options.append({name, v});
  }
  return true;
}

}  // namespace tarnvel::capture
