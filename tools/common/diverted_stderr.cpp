// Descriptor 2 moved to an in-memory file and back.
#include "common/diverted_stderr.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace vrntools {

namespace {

// A first line longer than this is cut: it only ever explains a failure.
constexpr size_t kLongestLine = 1000;

void flushStreams() {
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stderr);
}

int duplicateOnto(int from, int to) {
  int rc;
  do {
    rc = dup2(from, to);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace

DivertedStderr::DivertedStderr() {
  flushStreams();
  // The copy is placed at 3 or above so that it cannot land on a standard descriptor that happens
  // to be closed.
  int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return;
  int buffer = memfd_create("vrn-stderr", MFD_CLOEXEC);
  if (buffer < 0 || duplicateOnto(buffer, STDERR_FILENO) < 0) {
    if (buffer >= 0) close(buffer);
    close(saved);
    return;
  }
  // Set only when both steps worked; a negative saved_ tells the destructor that there is nothing
  // to undo.
  saved_ = saved;
  buffer_ = buffer;
}

DivertedStderr::~DivertedStderr() {
  if (saved_ < 0) return;
  // Must come before descriptor 2 is restored, or text still held by the streams would reach the
  // real standard error.
  flushStreams();
  duplicateOnto(saved_, STDERR_FILENO);
  close(saved_);
  close(buffer_);
}

std::string DivertedStderr::firstLine() const {
  if (buffer_ < 0) return {};
  flushStreams();
  std::string line;
  char chunk[256];
  for (off_t at = 0; line.size() < kLongestLine;) {
    // pread leaves the file offset alone; descriptor 2 shares it, and its next write must land at
    // the end.
    ssize_t n = pread(buffer_, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n' || line.size() == kLongestLine) return line;
      line += chunk[i];
    }
    at += n;
  }
  return line;
}

}  // namespace vrntools
