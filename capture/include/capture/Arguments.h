// The option values tarnvel-capture reads, each refused with a message that
// names the argument when it does not parse.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <set>

#include "probe/Connection.h"

namespace tarnvel::capture {

// "10s", "500ms", "2m", "1.5s", "1h" or plain seconds ("10"); more than zero.
std::optional<double> parseDuration(const QString& text);
// A clock text of the tabs' SWD clock box ("10MHz", "500KHz"), any letter case.
std::optional<uint32_t> parseClock(const QString& text);
QString clockChoices();
// "none", "soft" or "hard": the global monitor's reset box.
std::optional<probe::ResetStep> parseReset(const QString& text);
// "0,3,5": terminal numbers 0 to 15.
std::optional<std::set<int>> parseTerminals(const QString& text);
// A hexadecimal address with or without 0x, at most 32 bits.
std::optional<uint32_t> parseAddress(const QString& text);
// A whole number from 1 to `max`.
std::optional<uint64_t> parseCount(const QString& text, uint64_t max);
// A UART data type, any letter case: "int8", "uint8", "int16", "uint16", "int32", "uint32"; the
// receive thread's text ("Int16").
std::optional<QString> parseUartType(const QString& text);

// A command line split into positional arguments and options. Options that
// take a value take the next argument ("--out x") or the text after "="
// ("--out=x"); `valued` names them, `flags` the ones that take none. A name
// listed in `repeatable` may come more than once.
struct CommandLine {
  QStringList positional;
  QList<QPair<QString, QString>> options;  // in order: name (with its dashes), value

  bool has(const QString& name) const;
  QString value(const QString& name, const QString& fallback = {}) const;
  QStringList values(const QString& name) const;
};

// False with the message in *error: an unknown option, a value missing, an
// option given twice.
bool splitCommandLine(const QStringList& args, const QStringList& valued, const QStringList& flags,
                      const QStringList& repeatable, CommandLine* out, QString* error);

}  // namespace tarnvel::capture
