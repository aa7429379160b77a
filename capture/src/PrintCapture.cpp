/*
 * Captures the target's SWD print output. begin opens the output, connects the probe and starts a
 * search thread for the print control block. If the search succeeds, found starts a receive thread
 * that pushes passes into a bounded hand-over. take drains that hand-over on the event loop and
 * sends each pass through deliver and write. To standard output the data become one CSV stream; to
 * a folder they become per-terminal .csv and .txt files. stopSource has to drain the queued passes
 * before closeSource and the closing of the outputs.
 */
#include "capture/PrintCapture.h"

#include <QDir>

#include "capture/ProbeChoice.h"
#include "probe/ThreadConnection.h"
#include "swd/RevData.h"
#include "swd/SearchThread.h"
#include "swd/TerminalDecoder.h"

namespace tarnvel::capture {

// Splits the segment at blanks and returns its tokens only if every token parses as an integer or
// a real. One non-number token, or a segment of blanks alone, gives nullopt, and the caller then
// treats the whole segment as text. For example, " 12 3.5\n" gives {"12", "3.5"} and "x=3" gives
// nullopt.
std::optional<std::vector<std::string>> segmentNumbers(const std::string& segment) {
  std::vector<std::string> tokens;
  size_t p = 0;
  // These are the six characters std::isspace accepts in the C locale, tested directly so the
  // result does not depend on the locale.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (p < segment.size()) {
    while (p < segment.size() && blank(segment[p])) ++p;
    size_t q = p;
    while (q < segment.size() && !blank(segment[q])) ++q;
    if (q > p) {
      const std::string token = segment.substr(p, q - p);
      int64_t i;
      double d;
      // i and d only test the token; the token itself is kept, so the value is written as the
      // target printed it.
      if (!swd::parseInteger(token, &i) && !swd::parseReal(token, &d)) return std::nullopt;
      tokens.push_back(token);
    }
    p = q;
  }
  // An empty or all-blank segment takes the text path in write, not the number path.
  if (tokens.empty()) return std::nullopt;
  return tokens;
}

// Quotes a CSV field only when it holds a comma, a quote, CR or LF. It wraps the field in quotes
// and doubles each inner quote, so say "hi" becomes "say ""hi""". Any other text is returned
// unchanged.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

PrintCapture::PrintCapture(PrintOptions options, QObject* parent) : Capture(parent), o_(std::move(options)) {
  // Output before the first terminal switch belongs to no terminal; it is
  // kept (as the tab shows it) unless the terminals were chosen.
  untagged_ = o_.terminals.empty();
  // With no --terminals, all of 0 to 15 are chosen, so deliver's set test passes for every
  // numbered terminal.
  if (o_.terminals.empty())
    for (int t = 0; t < 16; ++t) o_.terminals.insert(t);
}

// The probe connection is told to stop first so the search thread can finish, and only then is it
// joined. The hand-over is closed before the receive thread is joined. Unlike stopSource, passes
// still queued here are not delivered.
PrintCapture::~PrintCapture() {
  if (connection_) connection_->requestStop();
  if (search_) search_->wait();
  if (passes_) passes_->close();
  if (thread_) {
    thread_->requestStop();
    thread_->wait();
  }
}

// Sums the standard-output stream and every folder file, so the same call reports progress in
// either output mode.
uint64_t PrintCapture::bytesWritten() const {
  uint64_t n = stream_.bytesAppended();
  for (const auto& f : files_) n += f.second->bytesAppended();
  return n;
}

Status PrintCapture::begin() {
  // "-" selects the single CSV stream on standard output; anything else is a folder, created
  // together with its parents.
  toFolder_ = o_.out != QLatin1String("-");
  if (toFolder_ && !QDir().mkpath(o_.out)) {
    end(Status::OutputFailed, QStringLiteral("%1: cannot create the folder").arg(o_.out));
    return Status::OutputFailed;
  }
  QString error;
  // On any failure, end records the status and message, and begin returns the same status so run
  // can report it without entering the event loop.
  if (const Status s = connectProbe(o_.probe, o_.enumerate, probe::ResetStep::AssertReset, o_.hz, &opened_, &connection_, &error);
      s != Status::Done) {
    end(s, error);
    return s;
  }
  // The stream header is written once, before any data; in folder mode each file gets its own
  // header in fileFor.
  if (!toFolder_ && (!stream_.open(o_.out, &error) || !stream_.append(std::string("terminal,index,value,text\n")))) {
    end(Status::OutputFailed, error.isEmpty() ? stream_.error() : error);
    return Status::OutputFailed;
  }
  // The search runs on its own thread over the shared connection; the queued connections make
  // found and notFound run on this object's thread.
  search_ = std::make_unique<swd::SearchThread>(o_.address, connection_.get());
  connect(search_.get(), &swd::SearchThread::search_result_succ, this, &PrintCapture::found, Qt::QueuedConnection);
  connect(search_.get(), &swd::SearchThread::search_result_fail, this, &PrintCapture::notFound, Qt::QueuedConnection);
  search_->start();
  return Status::Done;
}

void PrintCapture::found(const QVariantList& result) {
  if (ending() || result.isEmpty()) return;
  // The search thread is joined before the receive thread is started on the same connection.
  search_->wait();
  // The first element of the search result, read as an unsigned integer, is handed to the receive
  // thread.
  thread_ = std::make_unique<swd::RevData>(connection_, result.first().toUInt(), QString::fromUtf8(swd::kDataDisplay));
  thread_->stopread = 1;
  // In the receive thread: a pass waits while the hand-over is full; the
  // first of a batch wakes this thread.
  passes_ = std::make_shared<widgets::HandOver<QVariantList>>(swd::kPendingPasses);
  auto hand = [passes = passes_, self = this](QVariantList data) {
    passes->push(std::move(data), [self] { self->wake(); });
  };
  // A direct connection runs the lambda in the thread that emits. Both signals therefore push into
  // the same hand-over from the receive thread, never from the event loop.
  connect(thread_.get(), &swd::RevData::signal, thread_.get(), hand, Qt::DirectConnection);
  connect(thread_.get(), &swd::RevData::signal1, thread_.get(), hand, Qt::DirectConnection);
  thread_->start();
}

void PrintCapture::notFound(const QString& message) {
  if (ending()) return;
  // A failed search ends the capture as ConnectFailed, naming the start address it searched from.
  end(Status::ConnectFailed, QStringLiteral("searching the print control block from %1: %2").arg(o_.address, message));
}

// Opens a terminal's output file lazily, on first use, so terminals that print nothing leave no
// file behind. The map key is terminal*2 plus 1 for numbers: terminal 3 uses key 7 (terminal3.csv)
// for numbers and key 6 (terminal3.txt) for text. The untagged list goes to untagged.csv and
// untagged.txt.
OutputWriter* PrintCapture::fileFor(int terminal, bool numbers) {
  std::unique_ptr<OutputWriter>& w = files_[terminal * 2 + (numbers ? 1 : 0)];
  if (!w) {
    w = std::make_unique<OutputWriter>();
    const QString base =
        terminal == swd::kUntagged ? QStringLiteral("untagged") : QStringLiteral("terminal%1").arg(terminal);
    const QString path = QDir(o_.out).filePath(base + (numbers ? QStringLiteral(".csv") : QStringLiteral(".txt")));
    QString error;
    if (!w->open(path, &error)) {
      outputFailed(error);
      return nullptr;
    }
    if (numbers && !w->append(std::string("index,value\n"))) {
      outputFailed(w->error());
      return nullptr;
    }
  }
  // A writer left in its failed state yields nullptr on later calls too, and the caller reports
  // that as an output failure.
  return w->failed() ? nullptr : w.get();
}

// Turns one segment into records. A segment of numbers gives one record per number with a running
// per-terminal index; any other segment gives one text record. In stream mode, terminal 2 at index
// 5 with "1 2" writes "2,5,1,\n" and "2,6,2,\n", while "a,b" writes "2,,,\"a,b\"\n". Returns false
// on the first failed append.
bool PrintCapture::write(int terminal, const std::string& segment) {
  const std::optional<std::vector<std::string>> numbers = segmentNumbers(segment);
  if (!toFolder_) {
    // The untagged input has an empty terminal field.
    const std::string name = terminal == swd::kUntagged ? std::string() : std::to_string(terminal);
    if (numbers) {
      for (const std::string& v : *numbers) {
        // The index counts numbers only; text segments do not advance it. line_ is a reused member
        // buffer.
        line_ = name + ',' + std::to_string(index_[size_t(terminal)]++) + ',' + v + ",\n";
        if (!stream_.append(line_)) return false;
        counted(1);
      }
    } else {
      line_ = name + ",,," + csvField(segment) + '\n';
      if (!stream_.append(line_)) return false;
      counted(1);
    }
    return true;
  }
  // A number segment selects the terminal's .csv writer and a text segment its .txt writer.
  OutputWriter* w = fileFor(terminal, bool(numbers));
  if (!w) return false;
  if (numbers) {
    for (const std::string& v : *numbers) {
      line_ = std::to_string(index_[size_t(terminal)]++) + ',' + v + '\n';
      if (!w->append(line_)) return false;
      counted(1);
    }
    return true;
  }
  // Texts as printed: a text file holds whole texts only.
  if (!w->append(segment)) return false;
  counted(1);
  return true;
}

// Does nothing until found has created the hand-over. Otherwise it takes every queued pass at once
// and delivers them in order.
void PrintCapture::take() {
  if (!passes_) return;
  for (const QVariantList& pass : passes_->takeAll()) deliver(pass);
}

// A pass is a list indexed by terminal, and each entry is a list of printed segments. For example,
// data[3] = ["12 13"] with terminal 3 chosen gives write(3, "12 13"), which makes two number
// records.
void PrintCapture::deliver(const QVariantList& data) {
  if (data.size() == 1 && data.first().type() == QVariant::String) {
    if (data.first().toString() == QLatin1String(swd::kReadErrorNotice))
      end(Status::Lost, QStringLiteral("probe lost (read error) after %1 records").arg(records()));
    return;  // the closing notice: the thread ended on our stop
  }
  for (int t = 0; t < data.size() && t < swd::kListCount; ++t) {
    // The untagged list follows untagged_ and numbered lists follow the chosen set; lists at or
    // beyond kListCount are ignored.
    if (t == swd::kUntagged ? !untagged_ : !o_.terminals.count(t)) continue;
    for (const QVariant& v : data[t].toList()) {
      const QByteArray bytes = v.toString().toLatin1();
      if (!write(t, std::string(bytes.constData(), size_t(bytes.size())))) {
        // write does not say which writer failed, so the error starts as the stream's and is
        // replaced by the text of the last failed file.
        QString error = stream_.error();
        for (const auto& f : files_)
          if (f.second->failed()) error = f.second->error();
        outputFailed(error);
        return;
      }
    }
  }
}

// Stops in order: stop the connection so a running search returns, join the search, ask the
// receive thread to stop, then drain every 10 ms until it exits. Only after that is the hand-over
// closed.
void PrintCapture::stopSource() {
  if (connection_) connection_->requestStop();
  if (search_) search_->wait();
  if (thread_) {
    thread_->requestStop();
    // A pass that waits for room in the hand-over gets it.
    while (!thread_->wait(10)) take();
  }
  take();  // the passes it handed over before it ended
  if (passes_) passes_->close();
}

void PrintCapture::closeSource() {
  // Runs after stopSource, so no thread is still using the probes when they are closed.
  closeProbes(connection_, opened_);
}

bool PrintCapture::flushOutputs(QString* error) {
  // The stream's error is stored only when its flush fails. Every file is still flushed after a
  // failure, and error keeps the text of the last one that failed.
  bool ok = stream_.flush() || (*error = stream_.error(), false);
  for (auto& f : files_)
    if (!f.second->flush()) {
      *error = f.second->error();
      ok = false;
    }
  return ok;
}

bool PrintCapture::closeOutputs(QString* error) {
  // Closes the stream and then every file even after one fails; error holds the last failure's
  // text.
  bool ok = stream_.close() || (*error = stream_.error(), false);
  for (auto& f : files_)
    if (!f.second->close()) {
      *error = f.second->error();
      ok = false;
    }
  return ok;
}

}  // namespace tarnvel::capture
