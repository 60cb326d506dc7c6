#include "vrnuser/foundation/named_pipe_stream.h"

#include <cstring>
#include <string>

#include "vrnuser/platform/named_pipes.h"

namespace vrn {
namespace {

constexpr char kPrefix[] = "\\PIPE\\";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
// Duplex, inherited by child processes, write-behind allowed.
constexpr uint32_t kOpenMode = os2::NP_ACCESS_DUPLEX | os2::NP_INHERIT | os2::NP_WRITEBEHIND;
// One instance, byte stream read as bytes.
constexpr uint32_t kPipeMode = 1 | os2::NP_TYPE_BYTE | os2::NP_READMODE_BYTE;
// Read/write, nobody else reading or writing.
constexpr uint32_t kClientOpenMode = os2::OPEN_ACCESS_READWRITE | os2::OPEN_SHARE_DENYREADWRITE;
constexpr uint32_t kClientOpenFlags =
    os2::OPEN_ACTION_OPEN_IF_EXISTS | os2::OPEN_ACTION_FAIL_IF_NEW;
static_assert(kOpenMode == 2 && kPipeMode == 1 && kClientOpenMode == 0x12 &&
              kClientOpenFlags == 0x01);
static_assert(NamedPipeStream::kPipeNameSize - kPrefixLength - 1 == 93);

constexpr int kBusy = 1;
constexpr int kNoClientYet = 2;
constexpr int kNoHandle = 3;
constexpr int kHasHandle = 4;
constexpr int kOpenFailed = 5;
constexpr int kConnectFailed = 6;
constexpr int kClientEnd = 8;

void report(const char* what, uint32_t rc, const char* name) {
  std::cerr << what << " rc=" << rc << " name=" << name << std::endl;
}

}  // namespace

// --- PipeStreamBuf -------------------------------------------------------------

PipeStreamBuf::PipeStreamBuf() { discard(); }

void PipeStreamBuf::attach(uint32_t handle) {
  handle_ = handle;
  discard();
}

void PipeStreamBuf::detach() {
  handle_ = 0;
  discard();
}

void PipeStreamBuf::discard() {
  setg(in_, in_, in_);
  setp(out_, out_ + kBufferSize);
}

PipeStreamBuf::int_type PipeStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (handle_ == 0) return traits_type::eof();
  uint32_t got = 0;
  // End of file, no data yet on a no-wait pipe and failure all end the
  // read here; the stream's state tells the caller.
  if (os2::DosRead(handle_, in_, kBufferSize, &got) != os2::NO_ERROR || got == 0) {
    return traits_type::eof();
  }
  setg(in_, in_, in_ + got);
  return traits_type::to_int_type(*gptr());
}

bool PipeStreamBuf::writeAll(const char* p, size_t n) {
  while (n > 0) {
    uint32_t done = 0;
    uint32_t rc = os2::DosWrite(handle_, p, static_cast<uint32_t>(n), &done);
    if (rc != os2::NO_ERROR || done == 0) return false;
    p += done;
    n -= done;
  }
  return true;
}

// Bytes that cannot be written are dropped: they must never reach whichever
// client comes next.
bool PipeStreamBuf::flushOut() {
  size_t n = static_cast<size_t>(pptr() - pbase());
  setp(out_, out_ + kBufferSize);
  if (n == 0) return true;
  return handle_ != 0 && writeAll(out_, n);
}

PipeStreamBuf::int_type PipeStreamBuf::overflow(int_type c) {
  if (!flushOut()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int PipeStreamBuf::sync() { return flushOut() ? 0 : -1; }

std::streamsize PipeStreamBuf::xsputn(const char* s, std::streamsize n) {
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Large writes go past the buffer, after what it holds.
  if (!flushOut()) return 0;
  return writeAll(s, static_cast<size_t>(n)) ? n : 0;
}

// --- NamedPipeStream --------------------------------------------------------------

NamedPipeStream::NamedPipeStream() : std::iostream(nullptr) { rdbuf(&buf_); }

NamedPipeStream::~NamedPipeStream() {
  if (handle_ == 0) return;
  buf_.pubsync();
  buf_.detach();
  os2::DosClose(handle_);
}

// The full name, or false (and an empty name) when it does not fit whole.
bool NamedPipeStream::setName(const char* name) {
  if (name == nullptr) name = "";
  size_t n = std::strlen(name);
  std::memset(pipeName_, 0, sizeof pipeName_);
  if (kPrefixLength + n + 1 > sizeof pipeName_) return false;
  std::memcpy(pipeName_, kPrefix, kPrefixLength);
  std::memcpy(pipeName_ + kPrefixLength, name, n);
  return true;
}

int NamedPipeStream::attachHandle() {
  buf_.attach(handle_);
  clear();
  if (fail() || bad()) {
    report("attach", kOpenFailed, pipeName_);
    buf_.detach();
    os2::DosClose(handle_);
    handle_ = 0;
    return kOpenFailed;
  }
  return 0;
}

int NamedPipeStream::create(const char* name, uint8_t flags, uint32_t timeoutMs, uint32_t outSize,
                            uint32_t inSize) {
  if (handle_ != 0) return kHasHandle;
  mode_ = kServer;
  connected_ = 0;
  uint32_t rc;
  if (!setName(name)) {
    rc = os2::ERROR_FILENAME_EXCED_RANGE;
    std::cerr << "create rc=" << rc << " name=" << kPrefix << name << std::endl;
  } else {
    uint32_t pipeMode =
        kPipeMode | ((flags & NamedPipeStream::kNoWait) != 0 ? os2::NP_NOWAIT : os2::NP_WAIT);
    rc = os2::DosCreateNPipe(pipeName_, &handle_, kOpenMode, pipeMode, outSize, inSize, timeoutMs);
    if (rc != os2::NO_ERROR) report("create", rc, pipeName_);
  }
  lastCode_ = rc;
  if (rc != os2::NO_ERROR) {
    failState();
    handle_ = 0;
    return rc == os2::ERROR_PIPE_BUSY ? kBusy : kOpenFailed;
  }
  return attachHandle();
}

int NamedPipeStream::open(const char* name) {
  if (handle_ != 0) return kHasHandle;
  mode_ = kClient;
  connected_ = 0;
  uint32_t rc;
  if (!setName(name)) {
    rc = os2::ERROR_FILENAME_EXCED_RANGE;
    std::cerr << "open rc=" << rc << " name=" << kPrefix << name << std::endl;
  } else {
    uint32_t action = 0;
    rc = os2::DosOpen(pipeName_, &handle_, &action, 0, os2::FILE_NORMAL, kClientOpenFlags,
                      kClientOpenMode, nullptr);
    if (rc != os2::NO_ERROR) report("open", rc, pipeName_);
  }
  lastCode_ = rc;
  if (rc != os2::NO_ERROR) {
    failState();
    handle_ = 0;
    return rc == os2::ERROR_PIPE_BUSY ? kBusy : kOpenFailed;
  }
  return attachHandle();
}

void NamedPipeStream::endClient() {
  buf_.pubsync();
  buf_.discard();
}

int NamedPipeStream::connect() {
  if (handle_ == 0) return kNoHandle;
  if (mode_ == kClient) return kClientEnd;
  clear();
  if (connected_ != 0) {
    endClient();
    uint32_t rc = os2::DosDisConnectNPipe(handle_);
    lastCode_ = rc;
    if (rc != os2::NO_ERROR) {
      connected_ = 0;
      failState();
      report("disconnect", rc, pipeName_);
      return rc == os2::ERROR_PIPE_BUSY ? kBusy : kConnectFailed;
    }
  }
  connected_ = 0;
  buf_.discard();
  uint32_t rc = os2::DosConnectNPipe(handle_);
  lastCode_ = rc;
  switch (rc) {
    case os2::NO_ERROR:
      connected_ = 1;
      return 0;
    case os2::ERROR_PIPE_NOT_CONNECTED:
      return kNoClientYet;
    case os2::ERROR_BROKEN_PIPE:
      // The client left before it was taken. It is dropped here, or the pipe
      // would hold on to it and never take another.
      os2::DosDisConnectNPipe(handle_);
      return 0;
    default:
      failState();
      report("connect", rc, pipeName_);
      return rc == os2::ERROR_PIPE_BUSY ? kBusy : kConnectFailed;
  }
}

int NamedPipeStream::disconnect() {
  if (handle_ == 0) return kNoHandle;
  if (mode_ == kClient) return kClientEnd;
  clear();
  endClient();
  uint32_t rc = os2::DosDisConnectNPipe(handle_);
  lastCode_ = rc;
  int result = 0;
  if (rc != os2::NO_ERROR) {
    failState();
    report("disconnect", rc, pipeName_);
    result = rc == os2::ERROR_PIPE_BUSY ? kBusy : kConnectFailed;
  }
  connected_ = 0;
  return result;
}

int NamedPipeStream::setNoWait(uint8_t flags) {
  if (handle_ == 0) return kNoHandle;
  if (mode_ == kClient) return kClientEnd;
  return static_cast<int>(os2::DosSetNPHState(handle_, (flags & NamedPipeStream::kNoWait) != 0
                                                           ? os2::NP_NOWAIT
                                                           : os2::NP_WAIT | os2::NP_READMODE_BYTE));
}

}  // namespace vrn
