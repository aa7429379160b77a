// tarnvel-manual-pdf SOURCE.md IMAGEDIR OUT.pdf
//
// Prints the user manual: lays out the Markdown source with the pictures in
// IMAGEDIR and writes the PDF (contents, page numbers, outline).
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "ManualPdf.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: tarnvel-manual-pdf SOURCE.md IMAGEDIR OUT.pdf\n");
    return 2;
  }
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto result = tarnvel::manual::renderManual(
      QString::fromUtf8(source.readAll()), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  for (const QString& name : result.missingImages)
    std::fprintf(stderr, "warning: picture %s not found in %s\n", name.toLocal8Bit().constData(), argv[2]);
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", result.error.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%s: %d pages, %d pictures\n", argv[3], result.pages, result.images);
  return 0;
}
