// tarnvel-capture print: the SWD print's control block search (SearchThread)
// and receive thread (swd::RevData over the TerminalDecoder, in the data
// display so every terminal's segments arrive as printed), on a connection
// made as the tab makes it (reset asserted). Each segment a terminal receives
// is written once: one made only of numbers as samples, any other as text.
//
// Standard output ("-"): one CSV stream "terminal,index,value,text"; a sample
// fills index (the terminal's sample count, the tab's x axis) and value (the
// number as printed), a text fills text (quoted, its line ends kept).
// A folder: "terminal<N>.csv" ("index,value") and "terminal<N>.txt" (the
// texts as printed) per terminal that received any.
#pragma once

#include <QString>
#include <QVariantList>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "capture/Capture.h"
#include "capture/OutputWriter.h"
#include "probe/Connection.h"
#include "widgets/HandOver.h"

namespace tarnvel::probe {
class ThreadConnection;
}
namespace tarnvel::swd {
class RevData;
class SearchThread;
}  // namespace tarnvel::swd

namespace tarnvel::capture {

struct PrintOptions {
  QString probe;
  uint32_t hz = 1000000;
  QString address = QStringLiteral("0x20000000");  // where the search starts
  std::set<int> terminals;                         // empty: all 16, and the untagged input
  QString out = QStringLiteral("-");               // "-" or a folder
  probe::Enumerator enumerate;
};

// The samples of a segment when it holds only numbers (space-separated
// integers or reals as the waveform display reads them); nullopt otherwise.
std::optional<std::vector<std::string>> segmentNumbers(const std::string& segment);
// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line end.
std::string csvField(const std::string& text);

class PrintCapture : public Capture {
  Q_OBJECT
 public:
  explicit PrintCapture(PrintOptions options, QObject* parent = nullptr);
  ~PrintCapture() override;

  Status begin() override;
  const char* unit() const override { return "records"; }
  uint64_t bytesWritten() const override;

 protected:
  void stopSource() override;
  void closeSource() override;
  bool flushOutputs(QString* error) override;
  bool closeOutputs(QString* error) override;

 private:
  void found(const QVariantList& result);
  void notFound(const QString& message);
  // Everything the receive thread handed over, in order.
  void take() override;
  void deliver(const QVariantList& data);
  bool write(int terminal, const std::string& segment);
  OutputWriter* fileFor(int terminal, bool numbers);

  PrintOptions o_;
  bool toFolder_ = false;
  OutputWriter stream_;
  std::map<int, std::unique_ptr<OutputWriter>> files_;  // terminal * 2 + (numbers ? 1 : 0)
  std::array<uint64_t, 17> index_{};  // per terminal, and the untagged input
  bool untagged_ = false;              // no --terminals: the untagged input is written too
  std::shared_ptr<dap::Probe> opened_;
  std::shared_ptr<probe::ThreadConnection> connection_;
  std::unique_ptr<swd::SearchThread> search_;
  // The receive thread's passes (and its last word), bounded as in the tab:
  // the thread waits while the writer is behind.
  std::shared_ptr<widgets::HandOver<QVariantList>> passes_;
  std::unique_ptr<swd::RevData> thread_;
  std::string line_;
};

}  // namespace tarnvel::capture
