// One-shot search for the print control block after a connection.
#pragma once

#include <QString>
#include <QThread>
#include <QVariantList>

#include "dap/TargetMemory.h"
#include "probe/ThreadConnection.h"

namespace tarnvel::swd {

class SearchThread : public QThread {
  Q_OBJECT
 public:
  SearchThread(const QString& address, dap::TargetMemory* dap, QObject* parent = nullptr);
  // Over the tab's connection, which also reconnects after a lost acknowledge.
  SearchThread(const QString& address, probe::ThreadConnection* connection, QObject* parent = nullptr);

 signals:
  // One element: the address of the up-buffer-0 descriptor (uint).
  void search_result_succ(QVariantList result);
  // "Can not find OMBRIX", or the text of the failure that ended the search
  // (the probe gone, a read that kept failing, a start address that is not
  // hexadecimal). A read that fails is tried again (searchControlBlock).
  void search_result_fail(QString message);

 protected:
  void run() override;

 private:
  QString address_;
  dap::TargetMemory* dap_;
  probe::Reconnectable* reconnector_ = nullptr;
};

}  // namespace tarnvel::swd
