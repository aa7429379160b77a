// tarnvel-elfinfo IMAGE: prints what the global monitor reads from a firmware image, as JSON: the
// code region address, the enumerated data symbols, and the variable records grouped by unit.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>
#include <cstdio>

#include "elf/ElfJson.h"
#include "elf/Symbols.h"
#include "elf/TypeReader.h"

using namespace tarnvel::elf;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: tarnvel-elfinfo IMAGE\n");
    return 2;
  }
  const QString image = args[1];
  QString romaddress = QStringLiteral("00000000");
  const Enumeration e = enumerateSymbols(image, romaddress);
  const ReadResult r = readImage(e.symbols, image);
  QJsonObject out{{"image", image},
                  {"romaddress", romaddress},
                  {"symbols", toJson(e.symbols)},
                  {"groups", toJson(r.groups)}};
  QJsonArray failures;
  for (const QString& f : {e.failure, r.failure})
    if (!f.isEmpty() && !failures.contains(f)) failures.append(f);
  out.insert("failures", failures);
  const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Indented);
  std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
  if (!failures.isEmpty()) {
    for (const auto& f : failures) std::fprintf(stderr, "%s\n", f.toString().toUtf8().constData());
    return 1;
  }
  return 0;
}
