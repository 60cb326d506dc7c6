// VRN_Notify(const _VRNParms*) allocates nothing, and neither does opening a
// segment that this process has mapped or keeps a view of: every allocation
// of this program is counted while the counter is armed. The engine runs in
// a process of its own, as it does for applications.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "notify/shared_mem_queue.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/vrn.h"

namespace {
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
void note() {
  if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

// The C library's allocator, counted. (A sanitizer build brings an allocator
// of its own; there the global operator new alone is counted.)
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  note();
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  note();
  *out = __libc_memalign(a, n);
  return *out == nullptr ? ENOMEM : 0;
}
}
#endif
void* operator new(size_t n) {
#if defined(__SANITIZE_ADDRESS__)
  note();
#endif
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// The records' nodes come from the nothrow form: it must pair with the
// delete below too (a sanitizer's own would not).
void* operator new(size_t n, const std::nothrow_t&) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  note();
#endif
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// These deletes pair with the replaced operator new above, which takes its
// memory from malloc; the compiler cannot see that pairing where it inlines
// them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Counts the allocations `body` makes.
template <class F>
long counted(F body) {
  allocations.store(0);
  armed.store(true);
  body();
  armed.store(false);
  return allocations.load();
}

struct EngineProcess {
  pid_t pid = -1;
  EngineProcess() {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      // The engine goes with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      vrn::SharedMemQueue q;
      if (q.open("RECOGDLL", 1 << 16, 16) != 0) _exit(1);
      q.setEnabled(true);
      char c = 1;
      (void)!write(ready[1], &c, 1);
      std::vector<uint8_t> buf(1 << 16);
      for (;;) q.takeAll(buf.data(), static_cast<uint32_t>(buf.size()), 1000);
    }
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~EngineProcess() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(NoAllocation, NotifyAndOpeningAnExistingSegment) {
  // The counter itself sees what it is there to see.
  void* volatile probe = nullptr;
  EXPECT_GT(counted([&] { probe = ::operator new(16); }), 0);
  ::operator delete(probe);

  EngineProcess engine;
  _VRNParmPair* list = VRN_BuildPair("key", "value", 6, nullptr);
  _VRNParms* record = VRN_BuildParms(list);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(VRN_Notify(record), 0);  // the first open of the name makes its entry

  int failures = 0;
  EXPECT_EQ(counted([&] {
              for (int i = 0; i < 2000; ++i) failures += VRN_Notify(record) != 0;
            }),
            0);
  EXPECT_EQ(failures, 0);

  // The same open as the platform's: a segment kept as a view, and one
  // mapped already.
  void* base = nullptr;
  void* again = nullptr;
  uint32_t rcs[4] = {};
  EXPECT_EQ(counted([&] {
              rcs[0] = os2::DosGetNamedSharedMem(&base, "\\SHAREMEM\\RECOGDLL", os2::PAG_READ);
              rcs[1] = os2::DosGetNamedSharedMem(&again, "\\sharemem\\recogdll", os2::PAG_READ);
              rcs[2] = os2::DosFreeMem(again);
              rcs[3] = os2::DosFreeMem(base);
            }),
            0);
  for (uint32_t rc : rcs) EXPECT_EQ(rc, 0u);
  VRN_DeleteParms(record);
}

}  // namespace
