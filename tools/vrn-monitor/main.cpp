// vrn-monitor: creates the guidance engine's segment "\SHAREMEM\RECOGDLL",
// accepts notifications and prints every record it takes out of the ring, one
// line per record.
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "notify/parameter_records.h"
#include "notify/shared_mem_queue.h"

namespace {

constexpr char kSegment[] = "\\SHAREMEM\\RECOGDLL";
constexpr int32_t kPollMs = 100;  // how soon a signal is noticed while idle
constexpr long kDefaultRing = 65536;
constexpr long kDefaultUser = 16;
constexpr long kMaxRing = 1L << 30;
constexpr long kMaxUser = 1L << 20;
constexpr long kMinRing = 4 + 2;  // a length prefix and the smallest record
constexpr long kMinUser = 2;      // the enable bit lives in the second byte

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const char kUsage[] =
    "usage: vrn-monitor [--ring BYTES] [--user BYTES] [--count N]\n"
    "\n"
    "Acts as the guidance engine's side of the notification channel: creates\n"
    "the shared segment \\SHAREMEM\\RECOGDLL with a ring of BYTES bytes\n"
    "(default 65536, at least 6) and a user area of BYTES bytes (default 16,\n"
    "at least 2), sets the enable bit, and prints each record it reads on one\n"
    "line: its pairs in record order as NAME=\"VALUE\" separated by blanks.\n"
    "Names and values are escaped: \\\\, \\\", \\0 for a zero byte and \\xHH for\n"
    "any other byte outside printable ASCII. A record that is not a\n"
    "well-formed parameter record prints as \"malformed L=<length> <hex bytes>\".\n"
    "\n"
    "  --ring BYTES  size of the record ring\n"
    "  --user BYTES  size of the engine's user area\n"
    "  --count N     stop after N records\n"
    "  --help        show this text\n"
    "\n"
    "The monitor stops after N records, or on SIGINT or SIGTERM, and releases\n"
    "the segment, which then disappears. A line on standard error tells when\n"
    "it is ready. Exit status: 0 after a normal stop, 1 when the segment\n"
    "cannot be created (another engine owns it), 2 for a usage error.\n";

bool parseNumber(const char* text, long low, long high, long& out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

void escape(std::string& out, const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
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
      escape(line, pair.name, pair.nameLength);
      line += "=\"";
      escape(line, pair.data, pair.dataLength);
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
  long ring = kDefaultRing, user = kDefaultUser, count = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--ring") {
      ok = parseNumber(v, kMinRing, kMaxRing, ring);
      ++i;
    } else if (a == "--user") {
      ok = parseNumber(v, kMinUser, kMaxUser, user);
      ++i;
    } else if (a == "--count") {
      ok = parseNumber(v, 0, INT32_MAX, count);
      ++i;
    } else {
      std::fprintf(stderr, "vrn-monitor: unknown argument '%s'\n", a.c_str());
      ok = false;
    }
    if (!ok) {
      if (a.rfind("--", 0) == 0 && a != "--help") {
        std::fprintf(stderr, "vrn-monitor: bad or missing value for %s\n", a.c_str());
      }
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int status = 0;
  {
    vrn::SharedMemQueue queue;
    uint32_t rc = queue.open(kSegment, static_cast<int32_t>(ring), static_cast<int32_t>(user));
    if (rc != 0 || queue.state() != vrn::SharedMemQueue::kCreated) {
      if (rc == 0) {
        std::fprintf(stderr, "vrn-monitor: %s already exists: another engine is running\n",
                     kSegment);
      } else {
        std::fprintf(stderr, "vrn-monitor: cannot create %s (rc=%u)\n", kSegment, rc);
      }
      return 1;
    }
    queue.setEnabled(true);
    std::fprintf(stderr, "vrn-monitor: listening on %s (ring %ld bytes, user area %ld bytes)\n",
                 kSegment, ring, user);
    std::fflush(stderr);

    // Every unread record is taken out in one hold of the mutex and printed
    // after it is given back, so writers wait for the copy, never for output.
    std::vector<uint8_t> buffer(static_cast<size_t>(ring));
    long seen = 0;
    while (!stopRequested && (count < 0 || seen < count)) {
      int32_t r = queue.takeAll(buffer.data(), static_cast<uint32_t>(buffer.size()), kPollMs);
      if (r == vrn::kQueueNothing || r == vrn::kQueueBusy) continue;
      if (r == vrn::kQueueTooLarge) continue;  // cannot happen: the buffer is the ring's size
      if (r < 0) {
        std::fprintf(stderr, "vrn-monitor: read failed (%d)\n", r);
        status = 1;
        break;
      }
      std::string lines;
      for (size_t at = 0; at + 4 <= static_cast<size_t>(r) && (count < 0 || seen < count);) {
        size_t length = buffer[at] | (buffer[at + 1] << 8) | (buffer[at + 2] << 16) |
                        (size_t{buffer[at + 3]} << 24);
        lines += formatRecord(buffer.data() + at + 4, length);
        lines += '\n';
        at += 4 + length;
        ++seen;
      }
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
    }
    // Writers that come now are told the engine does not accept, rather than
    // filling a ring that nobody will read.
    queue.setEnabled(false);
  }
  return status;
}
