/*
 * A buffered line writer built on POSIX calls. open() picks the descriptor and, for a missing or
 * regular file, the "<path>.part" name. append() collects text, and flush() writes the buffer out
 * in a loop. close() flushes, closes a descriptor the writer owns and renames the part file into
 * place. The first failure stays in error_ and refuses every later append and flush until the next
 * open.
 */
#include "capture/OutputWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <filesystem>
#include <system_error>
#include <QFile>

namespace tarnvel::capture {

namespace {

// Shared by every writer; "-" takes whatever it holds when open() runs.
int standardFd = STDOUT_FILENO;

QString reasonOf(int err) {
  return QString::fromLocal8Bit(strerror(err));
}

}  // namespace

void OutputWriter::setStandardOutput(int fd) {
  standardFd = fd;
}

int OutputWriter::standardOutput() {
  return standardFd;
}

OutputWriter::~OutputWriter() {
  close();
}

// Closing first finishes any earlier file, including its rename, before the new one starts.
bool OutputWriter::open(const QString& path, QString* error) {
  close();
  error_.clear();
  written_ = 0;
  if (path == QLatin1String("-")) {
    openDescriptor(standardFd, QStringLiteral("standard output"));
    return true;
  }
  // A device or a pipe is written as it is; anything else through "<path>.part".
  struct stat existing {};
  const bool exists = ::stat(QFile::encodeName(path).constData(), &existing) == 0;
  // A directory is refused. A missing path or a regular file is written through "<path>.part",
  // created or truncated, so an existing <path> stays as it is until close().
  if (exists && S_ISDIR(existing.st_mode)) {
    if (error) *error = path + QStringLiteral(": ") + reasonOf(EISDIR);
    return false;
  }
  const bool special = exists && !S_ISREG(existing.st_mode);
  const QString target = special ? path : path + QStringLiteral(".part");
  const QByteArray native = QFile::encodeName(target);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path + QStringLiteral(": ") + reasonOf(errno);
    return false;
  }
  fd_ = fd;
  own_ = true;
  name_ = path;
  part_ = special ? QString() : target;
  struct stat st {};
  // Checked on the opened descriptor: only a regular file can be cut back after a partial write.
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  buffer_.reserve(kBufferBytes + 64 * 1024);
  return true;
}

void OutputWriter::openDescriptor(int fd, const QString& name) {
  close();
  error_.clear();
  written_ = 0;
  fd_ = fd;
  // Not owned: close() flushes but leaves this descriptor open, and nothing is renamed.
  own_ = false;
  name_ = name;
  struct stat st {};
  regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool OutputWriter::append(const QByteArray& text) {
  return append(text.constData(), size_t(text.size()));
}

bool OutputWriter::append(const char* data, size_t size) {
  if (fd_ < 0 || failed()) return false;
  buffer_.append(data, size);
  // Flushes once the buffer reaches kBufferBytes, so a single append can return the write's
  // failure.
  if (buffer_.size() >= kBufferBytes) return flush();
  return true;
}

bool OutputWriter::fail(int err) {
  error_ = name_ + QStringLiteral(": ") + reasonOf(err);
  buffer_.clear();
  return false;
}

bool OutputWriter::flush() {
  // With nothing open, this reports only whether an earlier write failed.
  if (fd_ < 0) return !failed();
  if (failed()) return false;
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero counts as a full disk.
      const int err = n < 0 ? errno : ENOSPC;
      // Part of a line may have gone out: a file is cut back to the last
      // whole line, so a reader never meets half a row.
      const size_t lineEnd = done == 0 ? std::string::npos : buffer_.rfind('\n', done - 1);
      const size_t keep = lineEnd == std::string::npos ? 0 : lineEnd + 1;
      if (regular_ && keep < done) {
        if (::ftruncate(fd_, off_t(written_ + keep)) == 0) ::lseek(fd_, off_t(written_ + keep), SEEK_SET);
      }
      // A pipe or device cannot be cut back, so every byte that left counts as written.
      written_ += regular_ ? keep : done;
      return fail(err);
    }
    done += size_t(n);
  }
  written_ += done;
  buffer_.clear();
  return true;
}

bool OutputWriter::close() {
  if (fd_ < 0) return !failed();
  bool ok = flush();
  if (own_) {
    // A close failure becomes the error only when the flush succeeded, so the first reason is
    // kept.
    if (::close(fd_) != 0 && ok) ok = fail(errno);
  }
  fd_ = -1;
  own_ = false;
  // The rename also runs after a failed write, because the part file holds whole lines. A rename
  // failure replaces the error text only if nothing failed before.
  if (!part_.isEmpty()) {
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(part_).toStdString()),
                            std::filesystem::path(QFile::encodeName(name_).toStdString()), ec);
    part_.clear();
    if (ec) {
      if (ok) error_ = name_ + QStringLiteral(": ") + QString::fromStdString(ec.message());
      ok = false;
    }
  }
  return ok;
}

}  // namespace tarnvel::capture
