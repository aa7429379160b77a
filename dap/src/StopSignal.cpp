#include "dap/StopSignal.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnvel::dap {

StopSignal::StopSignal() {
#ifndef _WIN32
  int fds[2];
  if (::pipe(fds) == 0) {
    for (int fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // not inherited by readelf/objdump children
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
#endif
}

StopSignal::~StopSignal() {
#ifndef _WIN32
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
#endif
}

void StopSignal::request() {
  if (requested_.exchange(true)) return;
#ifndef _WIN32
  // One byte, never read: the read end stays readable from now on.
  if (writeFd_ >= 0) {
    const char byte = 1;
    const ssize_t written = ::write(writeFd_, &byte, 1);
    (void)written;
  }
#endif
}

}  // namespace tarnvel::dap
