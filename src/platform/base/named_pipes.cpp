#include "vrnuser/platform/named_pipes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/base/byte_lock.h"
#include "platform/base/names.h"
#include "platform/base/object_directory.h"

namespace os2 {
namespace {

constexpr std::string_view kPipePrefix = "\\PIPE\\";
constexpr uint32_t kDefaultWaitMs = 50;  // what a default wait of 0 means
constexpr int kBacklog = 8;
constexpr int kVerdictSliceMs = 10;          // how often a waiting client looks at the server
constexpr uint32_t kLockMagic = 0x504E5256;  // "VRNP"

// What a server tells a client it took or turned away, as the first byte.
constexpr char kTaken = 'A';
constexpr char kDenied = 'D';

// Lock file layout: the byte locks, then the record.
constexpr off_t kAliveByte = 0;
constexpr off_t kConnectedByte = 1;
constexpr off_t kSweepByte = 2;
constexpr int kSweepWaitMs = 1000;  // how long a new server waits out a sweep
struct LockRecord {
  uint32_t magic;
  uint32_t defaultWaitMs;
  uint32_t nameLength;
  uint32_t reserved;
};
static_assert(sizeof(LockRecord) == 16);
constexpr size_t kMaxName = 259;  // CCHMAXPATH less its NUL, "\PIPE\" included

// A socket address holds 107 bytes; the file is reached as
// "/proc/self/fd/<directory>/<file>", whatever the directory's own length.
constexpr size_t kMaxFileName =
    sizeof(sockaddr_un::sun_path) - 1 - sizeof("/proc/self/fd/4294967295/");
constexpr size_t kReadablePrefix = 40;
static_assert(2 + kReadablePrefix + 1 + 32 <= kMaxFileName);

// The pipe area's host errors, in one place.
uint32_t pipeError(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
      return ERROR_BROKEN_PIPE;
    case EAGAIN:
      return ERROR_NO_DATA;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
    case ENOBUFS:
    case ENOSPC:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

struct PipeName {
  std::string folded;  // the whole name, "\pipe\" included, lower case
  std::string key;     // what follows "p." / "l." (or "p~" / "l~")
  char sep = '.';
};

uint32_t parseName(const char* name, PipeName* out) {
  if (name == nullptr) return ERROR_INVALID_NAME;
  std::string_view full(name);
  if (full.size() <= kPipePrefix.size()) return ERROR_INVALID_NAME;
  std::string folded(full);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (size_t i = 0; i < kPipePrefix.size(); ++i) {
    char want = kPipePrefix[i];
    if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
    if (folded[i] != want) return ERROR_INVALID_NAME;
  }
  if (full.size() > kMaxName) return ERROR_FILENAME_EXCED_RANGE;
  std::string_view rest = std::string_view(folded).substr(kPipePrefix.size());
  std::string escaped = detail::escapedObjectName(rest);
  if (2 + escaped.size() <= kMaxFileName) {
    out->key = std::move(escaped);
    out->sep = '.';
  } else {
    out->key = escaped.substr(0, kReadablePrefix) + "~" + detail::objectNameHash(rest);
    out->sep = '~';
  }
  out->folded = std::move(folded);
  return NO_ERROR;
}

std::string socketFile(const PipeName& n) { return std::string("p") + n.sep + n.key; }
std::string lockFile(const PipeName& n) { return std::string("l") + n.sep + n.key; }

// The namespace's directory, as the object directory keeps it open (its
// checks done); sockets are bound and reached through it so the directory's
// path length never matters.
uint32_t directory(int* fd) { return detail::objectDirectoryFd(fd); }

bool socketAddress(int dir, const std::string& file, sockaddr_un* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + file;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Byte locks on the lock file (byte_lock.h).
using detail::setByteLock;

// Whether someone holds a byte of the lock file; not when the look fails.
bool byteHeld(int fd, off_t byte) {
  return detail::byteLockState(fd, byte) == detail::ByteLockState::kHeld;
}

bool sameUser(int sock) {
  ucred cred = {};
  socklen_t len = sizeof cred;
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

struct Pipe {
  bool server = false;
  bool noWait = false;
  bool closing = false;  // server: the client taken had already left
  int conn = -1;         // the connection to the peer
  int listener = -1;     // server
  int lock = -1;         // server: the lock file
  pid_t creator = 0;     // server: only the creating process removes its files
  std::string socketFile, lockFile;
  std::mutex m;  // one operation per handle at a time

  ~Pipe() {
    closeFd(conn);
    closeFd(listener);
    closeFd(lock);
  }
};

std::mutex g_tableMutex;
std::vector<std::shared_ptr<Pipe>> g_table;  // handle = index + 1

HFILE addPipe(std::shared_ptr<Pipe> p) {
  std::lock_guard lock(g_tableMutex);
  for (size_t i = 0; i < g_table.size(); ++i) {
    if (!g_table[i]) {
      g_table[i] = std::move(p);
      return static_cast<HFILE>(i + 1);
    }
  }
  g_table.push_back(std::move(p));
  return static_cast<HFILE>(g_table.size());
}

std::shared_ptr<Pipe> findPipe(HFILE h) {
  std::lock_guard lock(g_tableMutex);
  if (h == 0 || h > g_table.size()) return nullptr;
  return g_table[h - 1];
}

std::shared_ptr<Pipe> takePipe(HFILE h) {
  std::lock_guard lock(g_tableMutex);
  if (h == 0 || h > g_table.size()) return nullptr;
  return std::move(g_table[h - 1]);
}

// Opens (making it when `create`) a lock file of ours: a regular file of
// this user, reached without following a link.
int openLockFile(int dir, const std::string& file, bool create, uint32_t* rc) {
  int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd;
  do fd = openat(dir, file.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *rc = errno == ELOOP ? ERROR_ACCESS_DENIED : pipeError(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    *rc = ERROR_ACCESS_DENIED;
    return -1;
  }
  *rc = NO_ERROR;
  return fd;
}

// Whether `fd` is still the file that `file` names (a closing server removes
// its lock file while it holds the lock; whoever locks it afterwards must not
// take an unlinked file for the name).
bool stillNamed(int dir, const std::string& file, int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstatat(dir, file.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_nlink > 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

uint32_t writeRecord(int fd, const PipeName& n, uint32_t waitMs) {
  LockRecord rec = {kLockMagic, waitMs, static_cast<uint32_t>(n.folded.size()), 0};
  std::string bytes(reinterpret_cast<const char*>(&rec), sizeof rec);
  bytes += n.folded;
  if (ftruncate(fd, 0) != 0) return pipeError(errno);
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return ERROR_GEN_FAILURE;
  }
  return NO_ERROR;
}

// The record of a living server; false when it does not hold together or is
// another name's (two long names that share a hash).
bool readRecord(int fd, const PipeName& n, uint32_t* waitMs) {
  char buf[sizeof(LockRecord) + kMaxName + 1];
  ssize_t got = pread(fd, buf, sizeof buf, 0);
  if (got < static_cast<ssize_t>(sizeof(LockRecord))) return false;
  LockRecord rec;
  std::memcpy(&rec, buf, sizeof rec);
  if (rec.magic != kLockMagic || rec.nameLength != n.folded.size() ||
      static_cast<size_t>(got) != sizeof rec + rec.nameLength) {
    return false;
  }
  if (std::string_view(buf + sizeof rec, rec.nameLength) != n.folded) return false;
  *waitMs = rec.defaultWaitMs == 0 ? kDefaultWaitMs : rec.defaultWaitMs;
  return true;
}

// Waits for `fd` to become readable (or writable); false on a time-out.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p = {fd, events, 0};
  int rc;
  do rc = poll(&p, 1, timeoutMs);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// Server: drops the client and lets the next one in.
void dropClient(Pipe& p) {
  if (p.conn >= 0) {
    shutdown(p.conn, SHUT_RDWR);
    closeFd(p.conn);
  }
  p.closing = false;
  setByteLock(p.lock, kConnectedByte, F_UNLCK);
}

}  // namespace

uint32_t DosCreateNPipe(const char* name, HPIPE* pipe, uint32_t openMode, uint32_t pipeMode,
                        uint32_t /*outBufferSize*/, uint32_t /*inBufferSize*/,
                        uint32_t defaultWaitMs) {
  if (pipe == nullptr) return ERROR_INVALID_PARAMETER;
  PipeName n;
  if (uint32_t rc = parseName(name, &n)) return rc;
  if ((openMode & 0x0003) != NP_ACCESS_DUPLEX) return ERROR_INVALID_PARAMETER;
  if ((pipeMode & NP_ICOUNT) != 1) return ERROR_INVALID_PARAMETER;
  if ((pipeMode & ~(NP_ICOUNT | NP_NOWAIT)) != 0) return ERROR_INVALID_PARAMETER;
  int dir;
  if (uint32_t rc = directory(&dir)) return rc;

  auto p = std::make_shared<Pipe>();
  p->server = true;
  p->creator = getpid();
  p->noWait = (pipeMode & NP_NOWAIT) != 0;
  p->socketFile = socketFile(n);
  p->lockFile = lockFile(n);
  // The lock first: who holds it owns the name, and the socket under it. A
  // sweep holds it for a few system calls, with byte 2 beside it; a server
  // holds it alone, for good. So the byte held twice in a row without byte 2
  // is a living server; a sweep is waited out, and then the name is either
  // free or made afresh.
  for (int attempt = 0;; ++attempt) {
    uint32_t rc;
    p->lock = openLockFile(dir, p->lockFile, true, &rc);
    if (p->lock < 0) return rc;
    for (int waited = 0, unswept = 0; setByteLock(p->lock, kAliveByte, F_WRLCK) != 0; ++waited) {
      if (errno != EAGAIN && errno != EACCES) return pipeError(errno);
      unswept = byteHeld(p->lock, kSweepByte) ? 0 : unswept + 1;
      if (unswept == 2 || waited == kSweepWaitMs) return ERROR_PIPE_BUSY;
      timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    if (stillNamed(dir, p->lockFile, p->lock)) break;
    closeFd(p->lock);  // its server removed it meanwhile: take the new one
    if (attempt == 8) return ERROR_PIPE_BUSY;
  }
  if (uint32_t rc = writeRecord(p->lock, n, defaultWaitMs)) return rc;

  // Whatever socket is there now was left by a server that died.
  unlinkat(dir, p->socketFile.c_str(), 0);
  sockaddr_un addr;
  socklen_t len;
  if (!socketAddress(dir, p->socketFile, &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
  p->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (p->listener < 0) return pipeError(errno);
  if (bind(p->listener, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    uint32_t rc = pipeError(errno);
    unlinkat(dir, p->lockFile.c_str(), 0);
    return rc;
  }
  if (fchmodat(dir, p->socketFile.c_str(), 0600, 0) != 0 || listen(p->listener, kBacklog) != 0) {
    uint32_t rc = pipeError(errno);
    unlinkat(dir, p->socketFile.c_str(), 0);
    unlinkat(dir, p->lockFile.c_str(), 0);
    return rc;
  }
  *pipe = addPipe(std::move(p));
  return NO_ERROR;
}

uint32_t DosConnectNPipe(HPIPE pipe) {
  auto p = findPipe(pipe);
  if (!p) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(p->m);
  if (!p->server) return ERROR_INVALID_FUNCTION;
  if (p->closing) return ERROR_BROKEN_PIPE;
  if (p->conn >= 0) return NO_ERROR;
  for (;;) {
    int c = accept4(p->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN) return pipeError(errno);
      if (p->noWait) return ERROR_PIPE_NOT_CONNECTED;
      waitFor(p->listener, POLLIN, -1);
      continue;
    }
    if (!sameUser(c)) {
      send(c, &kDenied, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(c);
      continue;
    }
    p->conn = c;
    // A client that gave up (or died) before it was taken is still the client
    // of this connect: the pipe answers 109 until it is disconnected.
    if (send(c, &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      p->closing = true;
      return ERROR_BROKEN_PIPE;
    }
    // Told first, locked second: a waiting client that sees the lock and no
    // answer of its own knows it was not taken.
    setByteLock(p->lock, kConnectedByte, F_WRLCK);
    return NO_ERROR;
  }
}

uint32_t DosDisConnectNPipe(HPIPE pipe) {
  auto p = findPipe(pipe);
  if (!p) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(p->m);
  if (!p->server) return ERROR_INVALID_FUNCTION;
  dropClient(*p);
  return NO_ERROR;
}

uint32_t DosSetNPHState(HPIPE pipe, uint32_t state) {
  auto p = findPipe(pipe);
  if (!p) return ERROR_INVALID_HANDLE;
  if ((state & ~NP_NOWAIT) != 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(p->m);
  p->noWait = (state & NP_NOWAIT) != 0;
  return NO_ERROR;
}

uint32_t DosOpen(const char* name, HFILE* file, uint32_t* action, uint32_t /*size*/,
                 uint32_t /*attributes*/, uint32_t openFlags, uint32_t openMode, void* /*eas*/) {
  if (file == nullptr) return ERROR_INVALID_PARAMETER;
  PipeName n;
  if (uint32_t rc = parseName(name, &n)) return rc;
  if (openFlags != (OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW)) {
    return ERROR_INVALID_PARAMETER;
  }
  if ((openMode & 0x0007) != OPEN_ACCESS_READWRITE) return ERROR_INVALID_PARAMETER;
  int dir;
  if (uint32_t rc = directory(&dir)) return rc;

  uint32_t rc;
  const std::string lockName = lockFile(n);
  int lockFd = openLockFile(dir, lockName, false, &rc);
  if (lockFd < 0) return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
  struct Closer {
    int& fd;
    ~Closer() { closeFd(fd); }
  } closeLock{lockFd};
  uint32_t waitMs = 0;
  if (!byteHeld(lockFd, kAliveByte)) return ERROR_PATH_NOT_FOUND;
  if (!readRecord(lockFd, n, &waitMs)) return ERROR_PATH_NOT_FOUND;
  if (byteHeld(lockFd, kConnectedByte)) return ERROR_PIPE_BUSY;

  auto p = std::make_shared<Pipe>();
  sockaddr_un addr;
  socklen_t len;
  if (!socketAddress(dir, socketFile(n), &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
  p->conn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->conn < 0) return pipeError(errno);
  int c;
  do c = connect(p->conn, reinterpret_cast<sockaddr*>(&addr), len);
  while (c != 0 && errno == EINTR);
  if (c != 0) return errno == EAGAIN ? ERROR_PIPE_BUSY : pipeError(errno);
  if (!sameUser(p->conn)) return ERROR_ACCESS_DENIED;

  // Wait to be taken, looking at the server now and then: one that has taken
  // another client has answered that one already.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    bool last = left <= 0;
    bool taken = byteHeld(lockFd, kConnectedByte);
    if (last || taken ||
        waitFor(p->conn, POLLIN, static_cast<int>(std::min<long>(left, kVerdictSliceMs)))) {
      char verdict = 0;
      ssize_t got;
      do got = recv(p->conn, &verdict, 1, MSG_DONTWAIT);
      while (got < 0 && errno == EINTR);
      if (got == 1) {
        if (verdict == kTaken) break;
        return ERROR_ACCESS_DENIED;
      }
      if (got == 0) return byteHeld(lockFd, kAliveByte) ? ERROR_PIPE_BUSY : ERROR_PATH_NOT_FOUND;
      if (errno != EAGAIN) return pipeError(errno);
      if (last || taken) return ERROR_PIPE_BUSY;
    }
  }
  if (action != nullptr) *action = FILE_EXISTED;
  *file = addPipe(std::move(p));
  return NO_ERROR;
}

uint32_t DosClose(HFILE file) {
  auto p = takePipe(file);
  if (!p) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(p->m);
  // Removed while the name is still ours (the lock goes with the last
  // reference), so no later server's files go. A forked child that closes
  // the handle it inherited leaves its parent's pipe alone.
  int dir;
  if (p->server && p->creator == getpid() && directory(&dir) == NO_ERROR) {
    unlinkat(dir, p->socketFile.c_str(), 0);
    unlinkat(dir, p->lockFile.c_str(), 0);
  }
  // The descriptors close with the last reference: a read still running on
  // another thread ends at once and never meets a reused descriptor.
  if (p->conn >= 0) shutdown(p->conn, SHUT_RDWR);
  return NO_ERROR;
}

uint32_t DosRead(HFILE file, void* buffer, uint32_t length, uint32_t* actual) {
  if (actual == nullptr || (buffer == nullptr && length != 0)) return ERROR_INVALID_PARAMETER;
  *actual = 0;
  auto p = findPipe(file);
  if (!p) return ERROR_INVALID_HANDLE;
  if (p->conn < 0 || p->closing) return p->closing ? NO_ERROR : ERROR_PIPE_NOT_CONNECTED;
  if (length == 0) return NO_ERROR;
  ssize_t got;
  do got = recv(p->conn, buffer, length, p->noWait ? MSG_DONTWAIT : 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return errno == ECONNRESET ? NO_ERROR : pipeError(errno);
  *actual = static_cast<uint32_t>(got);
  return NO_ERROR;
}

uint32_t DosWrite(HFILE file, const void* buffer, uint32_t length, uint32_t* actual) {
  if (actual == nullptr || (buffer == nullptr && length != 0)) return ERROR_INVALID_PARAMETER;
  *actual = 0;
  auto p = findPipe(file);
  if (!p) return ERROR_INVALID_HANDLE;
  if (p->closing) return ERROR_BROKEN_PIPE;
  if (p->conn < 0) return ERROR_PIPE_NOT_CONNECTED;
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t n =
        send(p->conn, bytes + done, length - done, MSG_NOSIGNAL | (p->noWait ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && p->noWait) break;
      *actual = static_cast<uint32_t>(done);
      return pipeError(errno);
    }
    done += static_cast<size_t>(n);
  }
  *actual = static_cast<uint32_t>(done);
  return NO_ERROR;
}

namespace detail {

void sweepDeadPipes(int dir) {
  // The pipes by what follows "l." / "p." (or "l~" / "p~").
  std::set<std::string> locks, sockets;
  int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() < 3 || (name[1] != '.' && name[1] != '~')) continue;
    if (name[0] == 'l') locks.emplace(name.substr(1));
    if (name[0] == 'p') sockets.emplace(name.substr(1));
  }
  closedir(d);
  auto judge = [dir](const std::string& key, bool hasLock) {
    const std::string lock = "l" + key, socket = "p" + key;
    // A socket without a lock file gets an empty one for the judgement, so
    // that a server being made under that name meets the same protocol.
    const int flags = O_RDWR | (hasLock ? 0 : O_CREAT) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd;
    do fd = openat(dir, lock.c_str(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        setByteLock(fd, kSweepByte, F_WRLCK) == 0 && setByteLock(fd, kAliveByte, F_WRLCK) == 0 &&
        stillNamed(dir, lock, fd)) {
      unlinkat(dir, socket.c_str(), 0);
      unlinkat(dir, lock.c_str(), 0);
    }
    close(fd);  // lets go of both bytes at once
  };
  for (const std::string& key : locks) judge(key, true);
  for (const std::string& key : sockets) {
    if (locks.count(key) == 0) judge(key, false);
  }
}

uint32_t pipeFileNames(const char* name, std::string* socket, std::string* lock) {
  PipeName n;
  if (uint32_t rc = parseName(name, &n)) return rc;
  *socket = socketFile(n);
  *lock = lockFile(n);
  return NO_ERROR;
}

}  // namespace detail
}  // namespace os2
