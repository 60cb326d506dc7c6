// A process of its own for the object tests: reads one command a line from
// standard input, answers one line on standard output. Its namespace and
// object directory come from its environment (VRN_NAMESPACE, XDG_RUNTIME_DIR).
//
//   create NAME SIZE BYTE   DosAllocSharedMem, fill with BYTE    -> rc
//   open NAME               DosGetNamedSharedMem                 -> rc first-byte|-1
//   write BYTE              the first byte of the last base      -> 0
//   free                    DosFreeMem of the last base          -> rc
//   cycle NAME N            open and free N times                -> failures
//   data                    DosGetSharedDataArea                 -> rc
//   mutex                   a shared mutex semaphore             -> rc
//   lock                    takes the namespace lock and keeps it -> rc
//   pipe NAME               DosCreateNPipe, the server kept       -> rc
//   churn N                 creates and frees segments N times    -> failures
//   exit
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/named_pipes.h"

using namespace os2;

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  void* base = nullptr;
  std::unique_ptr<detail::UserLock> lock;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd;
    if (cmd == "create") {
      uint32_t size = 0;
      int byte = 0;
      in >> name >> size >> byte;
      uint32_t rc = DosAllocSharedMem(&base, name.c_str(), size, PAG_COMMIT | PAG_READ | PAG_WRITE);
      if (rc == NO_ERROR) std::memset(base, byte, size);
      std::printf("%u\n", rc);
    } else if (cmd == "open") {
      in >> name;
      uint32_t rc = DosGetNamedSharedMem(&base, name.c_str(), PAG_READ | PAG_WRITE);
      std::printf("%u %d\n", rc, rc == NO_ERROR ? *static_cast<unsigned char*>(base) : -1);
    } else if (cmd == "write") {
      int byte = 0;
      in >> byte;
      *static_cast<unsigned char*>(base) = static_cast<unsigned char>(byte);
      std::printf("0\n");
    } else if (cmd == "free") {
      std::printf("%u\n", DosFreeMem(base));
    } else if (cmd == "cycle") {
      int n = 0, failures = 0;
      in >> name >> n;
      for (int i = 0; i < n; ++i) {
        void* b = nullptr;
        if (DosGetNamedSharedMem(&b, name.c_str(), PAG_READ) != NO_ERROR || DosFreeMem(b) != 0) {
          ++failures;
        }
      }
      std::printf("%d\n", failures);
    } else if (cmd == "data") {
      void* area = nullptr;
      std::printf("%u\n", DosGetSharedDataArea(64, nullptr, &area));
    } else if (cmd == "mutex") {
      HMTX h = 0;
      std::printf("%u\n", DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0));
    } else if (cmd == "lock") {
      lock = std::make_unique<detail::UserLock>();
      std::printf("%u\n", lock->status());
    } else if (cmd == "pipe") {
      in >> name;
      HPIPE pipe = 0;
      std::printf("%u\n",
                  DosCreateNPipe(name.c_str(), &pipe, NP_ACCESS_DUPLEX, NP_NOWAIT | 1, 0, 0, 0));
    } else if (cmd == "churn") {
      // Makes and frees segments as fast as it can: a test kills it at some
      // moment of its choosing, often in the middle of making one.
      int n = 0, failures = 0;
      in >> n;
      for (int i = 0; i < n; ++i) {
        const std::string churn = "\\SHAREMEM\\Churn" + std::to_string(i % 4);
        void* b = nullptr;
        if (DosAllocSharedMem(&b, churn.c_str(), 4096 * (1 + i % 3),
                              PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR ||
            DosFreeMem(b) != NO_ERROR) {
          ++failures;
        }
      }
      std::printf("%d\n", failures);
    } else if (cmd == "exit") {
      return 0;
    } else {
      std::printf("? %s\n", cmd.c_str());
    }
  }
  return 0;
}
