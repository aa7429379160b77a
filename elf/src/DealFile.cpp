/*
 * Runs readImage on the worker thread, emitting signal1 with each name as its record starts, then
 * stores the failure text before emitting the groups through signal.
 */
#include "elf/DealFile.h"

#include "elf/TypeReader.h"

namespace tarnvel::elf {

DealFile::DealFile(const SymbolLists& symbols, const QString& imagePath, QObject* parent)
    : QThread(parent), symbols_(symbols), imagePath_(imagePath) {
  qRegisterMetaType<QList<PathParameter>>("QList<tarnvel::elf::PathParameter>");
}

void DealFile::run() {
  ReadResult result = readImage(symbols_, imagePath_, [this](const QString& name) { emit signal1(name); });
  failure_ = result.failure;
  emit signal(result.groups);
}

}  // namespace tarnvel::elf
