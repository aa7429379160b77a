// The capture's output: a file or standard output written through a large
// buffer. Callers append whole lines only, so whatever reaches the file is
// complete lines: the buffer goes out when it passes its size, on flush()
// (the program flushes every half second) and on close(). A write that fails
// (a full disk) ends the writer: the error is kept and later appends are
// refused; a regular file is cut back to the last complete line when the
// failing write left part of one.
//
// A file is never emptied in place: the rows go to "<path>.part" while the
// capture runs (that is the file to follow), and close() puts it in the
// place of <path> in one rename, whatever ended the capture, so an older
// file of that name stays whole until the new one is complete. A path that
// names no regular file (a device, a pipe) is written directly.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnvel::capture {

class OutputWriter {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  OutputWriter() = default;
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // The descriptor "-" writes to (standard output unless the program moved
  // it: libraries print their failures on standard output, which must not
  // mix into the data).
  static void setStandardOutput(int fd);
  static int standardOutput();

  // Starts `path` ("<path>.part" until close()); "-" is standard output.
  // False with the reason in *error.
  bool open(const QString& path, QString* error);
  // Writes to a descriptor the caller keeps open.
  void openDescriptor(int fd, const QString& name);

  // Appends complete lines; false (and nothing kept) once a write has failed.
  bool append(const char* data, size_t size);
  bool append(const std::string& text) { return append(text.data(), text.size()); }
  bool append(const QByteArray& text);
  // Writes out the buffer; false when that failed.
  bool flush();
  // flush(), close the file and rename it into place (also after a failed
  // write: what reached it is whole lines); false when anything failed.
  bool close();
  // flush() / close() with the failure's text in *error.
  bool flush(QString* error) { return flush() || (*error = error_, false); }
  bool close(QString* error) { return close() || (*error = error_, false); }

  bool isOpen() const { return fd_ >= 0; }
  bool failed() const { return !error_.isEmpty(); }
  // "<name>: <reason>" of the failed write.
  const QString& error() const { return error_; }
  const QString& name() const { return name_; }
  // Bytes that reached the output (complete lines).
  uint64_t bytesWritten() const { return written_; }
  // Bytes appended, buffered ones included.
  uint64_t bytesAppended() const { return written_ + buffer_.size(); }

 private:
  bool fail(int err);

  int fd_ = -1;
  bool own_ = false;
  bool regular_ = false;
  QString name_;
  QString part_;  // being written, renamed to name_ by close()
  std::string buffer_;
  uint64_t written_ = 0;
  QString error_;
};

}  // namespace tarnvel::capture
