// NamedPipeStream: an iostream whose file is a named pipe ("\PIPE\" + name),
// so that its owner reads and writes the pipe with the ordinary stream
// operators. One object is the server end (create, then connect and
// disconnect one client after another) or the client end (open).
//
// Results are small codes (0 done, 1 busy, 2 no client yet, 3 no pipe,
// 4 already holds a pipe, 5 create/open failed, 6 connect/disconnect failed,
// 8 a server operation on a client end); every failure of the system is also
// put into the stream's fail state and written to standard error as one line,
// "create rc=N name=\PIPE\...". The stream has no hard-failure bit of its own:
// "fail state" means the fail bit alone, replacing end-of-file and bad.
//
// Names are at most 93 characters (the full name, with "\PIPE\" and its
// terminator, fits 100 bytes); a longer one is refused with 5, never cut.
// The name is case-insensitive; see the platform's pipes for where it lives.
//
// Between clients, nothing crosses over: output is flushed before a client is
// dropped, and input read ahead from one client is discarded.
//
// Ownership: the object owns its pipe handle and closes it (after flushing)
// when destroyed. Not copyable. Thread safety: one thread at a time.
#ifndef VRNUSER_FOUNDATION_NAMED_PIPE_STREAM_H_
#define VRNUSER_FOUNDATION_NAMED_PIPE_STREAM_H_

#include <cstdint>
#include <iostream>
#include <streambuf>

#include "vrnuser/export.h"

namespace vrn {

// The stream buffer over the pipe handle's reads and writes.
class VRN_EXPORT PipeStreamBuf : public std::streambuf {
 public:
  PipeStreamBuf();
  PipeStreamBuf(const PipeStreamBuf&) = delete;
  PipeStreamBuf& operator=(const PipeStreamBuf&) = delete;

  void attach(uint32_t handle);
  void detach();
  // Forgets what was read ahead and what waits to be written.
  void discard();

 protected:
  int_type underflow() override;
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  bool writeAll(const char* p, size_t n);
  bool flushOut();

  static constexpr size_t kBufferSize = 4096;
  uint32_t handle_ = 0;
  char in_[kBufferSize];
  char out_[kBufferSize];
};

class VRN_EXPORT NamedPipeStream : public std::iostream {
 public:
  static constexpr uint8_t kNoPipe = 0;
  static constexpr uint8_t kServer = 1;
  static constexpr uint8_t kClient = 2;
  static constexpr uint8_t kNoWait = 0x02;  // the flags byte's no-wait bit
  static constexpr size_t kPipeNameSize = 100;

  NamedPipeStream();
  ~NamedPipeStream() override;
  NamedPipeStream(const NamedPipeStream&) = delete;
  NamedPipeStream& operator=(const NamedPipeStream&) = delete;

  int create(const char* name, uint8_t flags, uint32_t timeoutMs, uint32_t outSize,
             uint32_t inSize);
  int open(const char* name);
  int connect();
  int disconnect();
  int setNoWait(uint8_t flags);

  uint8_t mode() const { return mode_; }
  uint32_t handle() const { return handle_; }
  const char* pipeName() const { return pipeName_; }
  uint32_t connected() const { return connected_; }
  // The system's code of the last create, open, connect or disconnect (0 when
  // it succeeded), for callers that tell the reasons behind 5 and 6 apart.
  uint32_t lastSystemCode() const { return lastCode_; }

 private:
  // The fail bit alone: it replaces end-of-file and bad.
  void failState() { clear(std::ios::failbit); }
  bool setName(const char* name);
  int attachHandle();
  // Output flushed, then what either side left behind forgotten.
  void endClient();

  PipeStreamBuf buf_;
  uint8_t mode_ = kNoPipe;
  uint32_t handle_ = 0;
  char pipeName_[kPipeNameSize] = {};
  uint32_t connected_ = 0;
  uint32_t lastCode_ = 0;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_NAMED_PIPE_STREAM_H_
