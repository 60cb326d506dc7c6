// Standard error, put aside while a tool calls into the libraries below it.
//
// Those libraries write lines of their own to standard error: Berkeley DB
// its messages (ten of them for one failed write), the library its
// "open rc=..." lines, which its users are promised. A tool that reports each
// failure in one line of its own diverts them for as long as an object of
// this class lives: descriptor 2 then writes into a buffer in memory, and the
// tool may look at what arrived (captured) before it writes its own line
// after the object is gone. The streams of the C and C++ runtimes are flushed
// at both ends, so nothing written before the diversion lands in the buffer
// and nothing written inside it comes out later.
//
// When the diversion cannot be set up (no descriptor left), standard error
// stays as it was: a tool then says more than it would, never less. What a
// process that crashes meanwhile wrote to standard error is lost with it.
//
// Not copyable. Single-threaded: no other thread may write to standard error
// meanwhile. One object at a time.
#ifndef VRNUSER_TOOLS_COMMON_DIVERTED_STDERR_H_
#define VRNUSER_TOOLS_COMMON_DIVERTED_STDERR_H_

#include <string>

namespace vrntools {

class DivertedStderr {
 public:
  DivertedStderr();
  ~DivertedStderr();
  DivertedStderr(const DivertedStderr&) = delete;
  DivertedStderr& operator=(const DivertedStderr&) = delete;

  // The first line written to standard error since the diversion began,
  // without its line end and cut at 1000 bytes; empty when nothing was.
  std::string firstLine() const;

 private:
  int saved_ = -1;   // the real standard error
  int buffer_ = -1;  // where descriptor 2 writes meanwhile
};

}  // namespace vrntools

#endif  // VRNUSER_TOOLS_COMMON_DIVERTED_STDERR_H_
