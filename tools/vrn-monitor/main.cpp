// vrn-monitor: creates the guidance engine's segment "\SHAREMEM\RECOGDLL",
// accepts notifications and prints every record it takes out of the ring, one
// line per record.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/json_bytes.h"
#include "common/printable.h"
#include "notify/parameter_records.h"
#include "notify/shared_mem_queue.h"
#include "vrnuser/platform/dos.h"

namespace {

constexpr char kSegment[] = "\\SHAREMEM\\RECOGDLL";
constexpr int32_t kPollMs = 100;      // how soon a signal is noticed while idle
constexpr int kCreateRetryMs = 1000;  // how long a segment that is there is waited out
constexpr int kCreateRetryStepMs = 10;
constexpr long kDefaultRing = 65536;
constexpr long kDefaultUser = 16;
constexpr long kMaxRing = 1L << 30;
constexpr long kMaxUser = 1L << 20;
constexpr long kMinRing = 4 + 2;  // a length prefix and the smallest record
constexpr long kMinUser = 2;      // the enable bit lives in the second byte

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

constexpr char kHelp[] =
    "usage: vrn-monitor [--ring BYTES] [--user BYTES] [--count N] [--json]\n"
    "       vrn-monitor --help | --version\n"
    "\n"
    "Acts as the guidance engine's side of the notification channel: creates\n"
    "the shared segment \\SHAREMEM\\RECOGDLL in the namespace of this user and\n"
    "session (VRN_NAMESPACE, else \"default\") with a ring of BYTES bytes and a\n"
    "user area of BYTES bytes, sets the enable bit, and prints each record the\n"
    "applications send, one line per record.\n"
    "\n"
    "Options (each also as --NAME=VALUE):\n"
    "  --ring BYTES  size of the record ring, 6 to 1073741824 (default 65536)\n"
    "  --user BYTES  size of the engine's user area, 2 to 1048576 (default 16)\n"
    "  --count N     stop after N records (default: run until stopped)\n"
    "  --json        print each record as one JSON object on its line (below)\n"
    "  -h, --help    show this text\n"
    "  -V, --version show the version\n"
    "\n"
    "Output: a record's pairs in record order as NAME=\"VALUE\" separated by\n"
    "blanks. Names and values are escaped: \\\\, \\\", \\0 for a zero byte and \\xHH\n"
    "for any other byte outside printable ASCII. A record that is not a\n"
    "well-formed parameter record prints as \"malformed L=<length> <hex bytes>\".\n"
    "With --json: {\"pairs\": [{\"name\": NAME, \"value\": VALUE}, ...]}, or\n"
    "{\"malformed\": true, \"length\": L, \"hex\": BYTES}; a name or value whose\n"
    "bytes are not UTF-8 is given as name_hex or value_hex, in hex digits.\n"
    "A line on standard error tells when the monitor listens, naming the segment\n"
    "and the namespace; a refusal is one line there saying why.\n"
    "\n"
    "The monitor stops after N records, or on SIGINT or SIGTERM, and releases\n"
    "the segment, which then disappears.\n"
    "Exit status: 0 after a normal stop; 1 when the segment cannot be created\n"
    "(another engine owns it, or the system refuses) or reading fails; 2 for a\n"
    "usage error.\n";

constexpr vrntools::Tool kTool = {"vrn-monitor", kHelp};

bool parseNumber(const char* text, long low, long high, long& out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

std::string_view bytesOf(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Whether a refusal to create the segment may pass by itself: the segment
// is there (an engine runs, or one that ended is still held by someone).
bool mayPass(uint32_t rc) {
  return rc == os2::NO_ERROR || rc == os2::ERROR_ALREADY_EXISTS ||
         rc == os2::ERROR_INVALID_HANDLE || rc == os2::ERROR_SEM_NOT_FOUND;
}

// Why the segment could not be had, in words: the codes its creation and
// the opening of a segment that is there already can answer.
std::string refusal(uint32_t rc, long total) {
  switch (rc) {
    case os2::NO_ERROR:
    case os2::ERROR_ALREADY_EXISTS:
      return "the segment exists already: another engine is running";
    case os2::ERROR_INVALID_HANDLE:
    case os2::ERROR_SEM_NOT_FOUND:
      return "the segment exists already, left by an engine that has ended (its semaphores "
             "are gone); it disappears when the last application using it lets it go";
    case os2::ERROR_INVALID_PARAMETER:
      return "a segment of that name exists already and is not a notification ring";
    case os2::ERROR_ACCESS_DENIED:
      return "access denied: the segment or its semaphores belong to someone else";
    case os2::ERROR_NOT_ENOUGH_MEMORY:
      return "not enough memory for a segment of " + std::to_string(total) + " bytes";
    case os2::ERROR_TOO_MANY_OPEN_FILES:
    case os2::ERROR_TOO_MANY_SEMAPHORES:
    case os2::ERROR_TOO_MANY_OPENS:
      return "the system has no room for another shared segment or semaphore";
    case os2::ERROR_INVALID_NAME:
      return "the segment's name is not valid in this namespace";
    default:
      return "the system refused it (OS/2 error " + std::to_string(rc) + ")";
  }
}

// The record as one JSON object on one line: {"pairs": [{"name", "value"},
// ...]}, or {"malformed": true, "length", "hex"}; bytes as json_bytes.h says.
std::string recordJson(const uint8_t* p, size_t length) {
  if (length >= vrn::kLengthWord && vrn::recordLength(p) == length) {
    vrn::RecordWalker walker(p, length);
    vrn::PairView pair;
    nlohmann::json pairs = nlohmann::json::array();
    while (walker.next(pair)) {
      nlohmann::json one = nlohmann::json::object();
      vrntools::setBytes(one, "name", bytesOf(pair.name, pair.nameLength));
      vrntools::setBytes(one, "value", bytesOf(pair.data, pair.dataLength));
      pairs.push_back(std::move(one));
    }
    if (walker.wellFormed()) return nlohmann::json{{"pairs", std::move(pairs)}}.dump();
  }
  return nlohmann::json{
      {"malformed", true}, {"length", length}, {"hex", vrntools::hexBytes(bytesOf(p, length))}}
      .dump();
}

std::string formatRecord(const uint8_t* p, size_t length) {
  std::string line;
  if (length >= vrn::kLengthWord && vrn::recordLength(p) == length) {
    vrn::RecordWalker walker(p, length);
    vrn::PairView pair;
    bool first = true;
    while (walker.next(pair)) {
      if (!first) line += ' ';
      first = false;
      line += vrntools::escapedBytes(bytesOf(pair.name, pair.nameLength));
      line += "=\"";
      line += vrntools::escapedBytes(bytesOf(pair.data, pair.dataLength));
      line += '"';
    }
    if (walker.wellFormed()) return line;
  }
  static const char kHex[] = "0123456789abcdef";
  line = "malformed L=" + std::to_string(length) + " ";
  for (size_t i = 0; i < length; ++i) {
    line += kHex[p[i] >> 4];
    line += kHex[p[i] & 0xF];
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  struct NumberOption {
    vrntools::OptionSpec spec;
    long low, high;
    long* into;
  };
  long ring = kDefaultRing, user = kDefaultUser, count = -1;
  const NumberOption numbers[] = {
      {{"--ring", "a ring size in bytes"}, kMinRing, kMaxRing, &ring},
      {{"--user", "a user area size in bytes"}, kMinUser, kMaxUser, &user},
      {{"--count", "a number of records"}, 0, INT32_MAX, &count},
  };
  static constexpr vrntools::OptionSpec kOptions[] = {{"--ring", "a ring size in bytes"},
                                                      {"--user", "a user area size in bytes"},
                                                      {"--count", "a number of records"},
                                                      {"--json", ""}};
  vrntools::CommandLine line;
  if (auto done = vrntools::parseCommandLine(kTool, argc, argv, kOptions, &line)) return *done;
  // Every bad argument is named, each in one line, before the hint.
  std::vector<std::string> bad = line.faults;
  for (const NumberOption& o : numbers) {
    const std::string* v = line.value(o.spec.name);
    if (v != nullptr && !parseNumber(v->c_str(), o.low, o.high, *o.into)) {
      bad.push_back(std::string(o.spec.name) + " wants " + std::string(o.spec.valueName) +
                    " from " + std::to_string(o.low) + " to " + std::to_string(o.high) + ", not '" +
                    *v + "'");
    }
  }
  for (const std::string& a : line.operands) bad.push_back("unexpected argument '" + a + "'");
  if (!bad.empty()) return vrntools::usageErrors(kTool, bad);
  const bool json = line.has("--json");
  const std::string where = std::string(kSegment) + " in namespace " + os2::objectNamespace();

  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int status = 0;
  {
    // A segment that is there already may be the ring of an engine that has
    // ended, still held by an application in the middle of a notification,
    // which lets it go within microseconds: a refusal that waiting can cure
    // is tried again for a while before it is reported.
    auto queue = std::make_unique<vrn::SharedMemQueue>();
    auto create = [&] {
      return queue->open(kSegment, static_cast<int32_t>(ring), static_cast<int32_t>(user));
    };
    uint32_t rc = create();
    for (int waited = 0; waited < kCreateRetryMs && !stopRequested && mayPass(rc) &&
                         queue->state() != vrn::SharedMemQueue::kCreated;
         waited += kCreateRetryStepMs) {
      queue.reset();
      usleep(kCreateRetryStepMs * 1000);
      queue = std::make_unique<vrn::SharedMemQueue>();
      rc = create();
    }
    if (rc != 0 || queue->state() != vrn::SharedMemQueue::kCreated) {
      std::fprintf(stderr, "vrn-monitor: cannot create %s: %s\n", where.c_str(),
                   refusal(rc, 28 + ring + user).c_str());
      return 1;
    }
    queue->setEnabled(true);
    std::fprintf(stderr, "vrn-monitor: listening on %s (ring %ld bytes, user area %ld bytes)\n",
                 where.c_str(), ring, user);
    std::fflush(stderr);

    // Every unread record is taken out in one hold of the mutex and printed
    // after it is given back, so writers wait for the copy, never for output.
    std::vector<uint8_t> buffer(static_cast<size_t>(ring));
    long seen = 0;
    while (!stopRequested && (count < 0 || seen < count)) {
      int32_t r = queue->takeAll(buffer.data(), static_cast<uint32_t>(buffer.size()), kPollMs);
      if (r == vrn::kQueueNothing || r == vrn::kQueueBusy) continue;
      if (r == vrn::kQueueTooLarge) continue;  // cannot happen: the buffer is the ring's size
      if (r < 0) {
        std::fprintf(stderr, "vrn-monitor: reading %s failed: %s\n", where.c_str(),
                     r == vrn::kQueueNotOpen ? "the segment is no longer open"
                                             : "the ring answered an unknown result");
        status = 1;
        break;
      }
      std::string lines;
      for (size_t at = 0; at + 4 <= static_cast<size_t>(r) && (count < 0 || seen < count);) {
        size_t length = buffer[at] | (buffer[at + 1] << 8) | (buffer[at + 2] << 16) |
                        (size_t{buffer[at + 3]} << 24);
        lines += json ? recordJson(buffer.data() + at + 4, length)
                      : formatRecord(buffer.data() + at + 4, length);
        lines += '\n';
        at += 4 + length;
        ++seen;
      }
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
    }
    // Writers that come now are told the engine does not accept, rather than
    // filling a ring that nobody will read.
    queue->setEnabled(false);
  }
  return status;
}
