// Fences between processes on membarrier(2); see process_fence.h.
#include "platform/base/process_fence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace os2::detail {
namespace {

long membarrier(int cmd) { return syscall(SYS_membarrier, cmd, 0u, 0); }

}  // namespace

bool registerForFences() {
  // A child may or may not inherit its parent's registration; asking again
  // costs one system call per process. Two threads asking at once agree.
  const bool ok = membarrier(MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED) == 0;
  g_fenceRegistration.store(fenceEpochMark() | (ok ? 2u : 0u), std::memory_order_release);
  return ok;
}

bool fenceAllProcesses() {
  // The call fences the caller too, before and after.
  if (membarrier(MEMBARRIER_CMD_GLOBAL_EXPEDITED) == 0) return true;
  // A kernel without the command (or without the call) registered nobody, so
  // every frequent half fenced for itself and our own fence is enough.
  if (errno == ENOSYS || errno == EINVAL) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return true;
  }
  return false;
}

}  // namespace os2::detail
