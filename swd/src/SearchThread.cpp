/*
 * Runs a control-block search on a worker thread and reports the outcome through signals. One
 * constructor takes bare target memory; the other takes a thread connection that serves as both
 * the memory and the reconnector. run parses the start address and then emits either
 * search_result_succ with the found address or search_result_fail with a reason.
 */
#include "swd/SearchThread.h"

#include "probe/Connection.h"
#include "swd/PrintControlBlock.h"

namespace tarnvel::swd {

SearchThread::SearchThread(const QString& address, dap::TargetMemory* dap, QObject* parent)
    : QThread(parent), address_(address), dap_(dap) {}

SearchThread::SearchThread(const QString& address, probe::ThreadConnection* connection, QObject* parent)
    : QThread(parent), address_(address), dap_(connection), reconnector_(connection) {}

void SearchThread::run() {
  std::optional<uint32_t> start = parseStartAddress(address_.toStdString());
  if (!start) {
    emit search_result_fail(QStringLiteral("Invalid start address: ") + address_);
    return;
  }
  try {
    // A null memory pointer does not abort the thread: it becomes an ordinary failure signal
    // through the catch below.
    if (!dap_) throw std::runtime_error("no core");
    if (std::optional<uint32_t> found = searchControlBlock(*dap_, *start, reconnector_)) {
      emit search_result_succ(QVariantList{QVariant::fromValue<uint>(*found)});
    } else {
      emit search_result_fail(QString::fromLatin1(kNotFoundText));
    }
  } catch (const std::exception& e) {
    emit search_result_fail(QString::fromStdString(probe::failureTextOf(e)));
  }
}

}  // namespace tarnvel::swd
