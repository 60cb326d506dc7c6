// The ring reader on a segment that anyone of the user can write: the
// header's positions, count and sizes and the ring's bytes are arbitrary;
// reads, bulk reads and writes stay inside the mapping whatever they say.
#include <cstdint>
#include <cstring>

#include "notify/shared_mem_queue.h"

namespace {

constexpr int32_t kRing = 256;
constexpr int32_t kUser = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vrn::SharedMemQueue* engine = [] {
    auto* q = new vrn::SharedMemQueue;  // lives as long as the process
    if (q->open("FUZZRING", kRing, kUser) != 0) __builtin_trap();
    return q;
  }();
  vrn::SharedMemQueueHeader* h = engine->header();
  const vrn::SharedMemQueueHeader good = *h;
  // The five words after the semaphores, then the user area and the ring.
  uint8_t* words = reinterpret_cast<uint8_t*>(h) + 8;
  const size_t wordBytes = sizeof good - 8;
  std::memcpy(words, data, size < wordBytes ? size : wordBytes);
  if (size > wordBytes) {
    const size_t rest = size - wordBytes;
    const size_t room = kUser + kRing;
    std::memcpy(reinterpret_cast<uint8_t*>(h) + sizeof good, data + wordBytes,
                rest < room ? rest : room);
  }
  uint8_t buffer[300];
  for (int i = 0; i < 3; ++i) (void)engine->read(buffer, sizeof buffer, 0);
  (void)engine->takeAll(buffer, sizeof buffer, 0);
  (void)engine->write("record", 7);
  *h = good;
  h->readPos = h->writePos = h->used = 0;
  return 0;
}
