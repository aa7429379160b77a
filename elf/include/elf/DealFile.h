// The type reader's worker thread: one per chosen image. It reports each variable name as it
// starts on it (signal1) and ends by emitting the compile-unit groups (signal).
#pragma once

#include <QThread>

#include "elf/Symbols.h"
#include "elf/ValueParameter.h"

namespace tarnvel::elf {

class DealFile : public QThread {
  Q_OBJECT
 public:
  DealFile(const SymbolLists& symbols, const QString& imagePath, QObject* parent = nullptr);
  // What went wrong while reading, for the user; empty when all went as expected. Read it once
  // the thread has ended (after `signal`, wait()).
  QString failure() const { return failure_; }

 signals:
  void signal(const QList<tarnvel::elf::PathParameter>& groups);
  void signal1(const QString& name);

 protected:
  void run() override;

 private:
  const SymbolLists symbols_;
  const QString imagePath_;
  QString failure_;
};

}  // namespace tarnvel::elf
