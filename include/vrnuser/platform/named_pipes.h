// Named pipes ("\PIPE\..." names) under their OS/2 calls, on Unix domain
// stream sockets.
//
// A pipe is a socket in the user's object directory (object_directory.h),
// beside a lock file that tells whether its server lives:
//   p.<name>  the listening socket, mode 0600
//   l.<name>  the lock file: its server holds a lock on byte 0 for as long
//             as it lives (the kernel drops it when the server dies, however
//             it dies) and one on byte 1 while a client is connected; a sweep
//             holds byte 2 while it judges the pipe; the file records the
//             pipe's default wait and its folded name
// <name> is the name after "\PIPE\", folded to lower case and escaped as
// segment names are (names.h), so '/', '\' and ".." are only ever text. A name
// whose escaped form would not fit a socket address is carried as a readable
// prefix and a 128-bit hash ("p~", "l~"); the lock file's record of the full
// name tells two such names apart, and a client of the wrong one is refused.
// Names longer than CCHMAXPATH are refused, never cut.
//
// One instance per name. While a client is connected a second one is
// answered ERROR_PIPE_BUSY; a disconnect makes the pipe take the next. A
// client's DosOpen completes when the server takes it (DosConnectNPipe); it
// waits for that up to the pipe's default wait and is answered busy after.
// A peer of another user (SO_PEERCRED, either side) is refused with
// ERROR_ACCESS_DENIED. Writes never raise SIGPIPE: a closed peer answers
// ERROR_BROKEN_PIPE. A read after the peer closed its end answers NO_ERROR
// with 0 bytes (end of file).
//
// A server that dies leaves its name free: the next DosCreateNPipe takes the
// lock, replaces the stale socket and goes on. A server closed with DosClose
// removes both files; the files of one that ended without it go with the next
// sweep (sweepDeadPipes).
//
// Handles are validated table indices (never 0); handles of this process
// may be used from any thread, one operation per handle at a time. They are
// not carried across exec.
#ifndef VRNUSER_PLATFORM_NAMED_PIPES_H_
#define VRNUSER_PLATFORM_NAMED_PIPES_H_

#include <cstdint>
#include <string>

#include "vrnuser/export.h"
#include "vrnuser/platform/dos.h"

namespace os2 {

using HFILE = uint32_t;
using HPIPE = HFILE;

// --- Return codes of pipes and files -------------------------------------------
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_BAD_PIPE = 230;
constexpr uint32_t ERROR_PIPE_BUSY = 231;
constexpr uint32_t ERROR_NO_DATA = 232;
constexpr uint32_t ERROR_PIPE_NOT_CONNECTED = 233;

// --- DosCreateNPipe open mode and pipe mode --------------------------------------
constexpr uint32_t NP_ACCESS_INBOUND = 0x0000;
constexpr uint32_t NP_ACCESS_OUTBOUND = 0x0001;
constexpr uint32_t NP_ACCESS_DUPLEX = 0x0002;
constexpr uint32_t NP_INHERIT = 0x0000;
constexpr uint32_t NP_NOINHERIT = 0x0080;
constexpr uint32_t NP_WRITEBEHIND = 0x0000;
constexpr uint32_t NP_NOWRITEBEHIND = 0x4000;

constexpr uint32_t NP_WAIT = 0x0000;
constexpr uint32_t NP_NOWAIT = 0x8000;
constexpr uint32_t NP_TYPE_BYTE = 0x0000;
constexpr uint32_t NP_TYPE_MESSAGE = 0x0400;
constexpr uint32_t NP_READMODE_BYTE = 0x0000;
constexpr uint32_t NP_READMODE_MESSAGE = 0x0100;
constexpr uint32_t NP_ICOUNT = 0x00FF;  // the instance count's bits
constexpr uint32_t NP_UNLIMITED_INSTANCES = 0x00FF;

// --- DosOpen ------------------------------------------------------------------
constexpr uint32_t FILE_NORMAL = 0x0000;
constexpr uint32_t FILE_EXISTED = 1;
constexpr uint32_t OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr uint32_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr uint32_t OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr uint32_t OPEN_ACTION_CREATE_IF_NEW = 0x0010;
constexpr uint32_t OPEN_ACCESS_READONLY = 0x0000;
constexpr uint32_t OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr uint32_t OPEN_ACCESS_READWRITE = 0x0002;
constexpr uint32_t OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr uint32_t OPEN_SHARE_DENYWRITE = 0x0020;
constexpr uint32_t OPEN_SHARE_DENYREAD = 0x0030;
constexpr uint32_t OPEN_SHARE_DENYNONE = 0x0040;
constexpr uint32_t OPEN_FLAGS_NOINHERIT = 0x0080;

// Creates the server end of `name` ("\PIPE\...", any case). Supported: duplex
// access (other open-mode bits are accepted and change nothing), one instance,
// byte type and byte read mode, NP_NOWAIT or not. The buffer sizes are hints;
// `defaultWaitMs` is how long a client's DosOpen waits to be taken (0: 50 ms).
// ERROR_PIPE_BUSY when a living server holds the name; ERROR_INVALID_NAME for
// a name that is not a pipe name; ERROR_FILENAME_EXCED_RANGE for one longer
// than CCHMAXPATH; ERROR_INVALID_PARAMETER for modes not supported; the
// object directory's refusal (ERROR_ACCESS_DENIED) when it fails its check.
VRN_EXPORT uint32_t DosCreateNPipe(const char* name, HPIPE* pipe, uint32_t openMode,
                                   uint32_t pipeMode, uint32_t outBufferSize, uint32_t inBufferSize,
                                   uint32_t defaultWaitMs);

// Takes the next client. Blocking: waits for one. No-wait: ERROR_PIPE_NOT_CONNECTED
// when none is waiting. ERROR_BROKEN_PIPE when the one taken had already left:
// the pipe then stays in that state (and answers 109 again) until
// DosDisConnectNPipe. NO_ERROR, changing nothing, while a client is connected.
// Peers of another user are turned away and not counted as clients.
VRN_EXPORT uint32_t DosConnectNPipe(HPIPE pipe);

// Drops the connected client (its unread bytes with it; the client's next
// read finds the end, its next write ERROR_BROKEN_PIPE) and makes the pipe
// take the next. NO_ERROR also when no client was connected.
// ERROR_INVALID_FUNCTION on a client end.
VRN_EXPORT uint32_t DosDisConnectNPipe(HPIPE pipe);

// NP_NOWAIT or NP_WAIT, with byte read mode (NP_READMODE_BYTE); any other bit
// answers ERROR_INVALID_PARAMETER. Either end.
VRN_EXPORT uint32_t DosSetNPHState(HPIPE pipe, uint32_t state);

// Opens the client end of an existing pipe. `name` must be a "\PIPE\" name
// (else ERROR_INVALID_NAME), `openFlags` OPEN_ACTION_OPEN_IF_EXISTS with
// OPEN_ACTION_FAIL_IF_NEW, `openMode` read/write access (any sharing flags);
// `size`, `attributes` and `eas` are ignored. `*action` (may be null) becomes
// FILE_EXISTED. ERROR_PATH_NOT_FOUND when no server lives; ERROR_PIPE_BUSY
// when a client is connected or the server does not take this one within its
// default wait; ERROR_ACCESS_DENIED for a server of another user.
VRN_EXPORT uint32_t DosOpen(const char* name, HFILE* file, uint32_t* action, uint32_t size,
                            uint32_t attributes, uint32_t openFlags, uint32_t openMode, void* eas);

// Closes either end. A server's files disappear with it; its client finds the
// end of the pipe.
VRN_EXPORT uint32_t DosClose(HFILE file);

// Reads what is there, up to `length` bytes, waiting for at least one unless
// the handle is no-wait (then ERROR_NO_DATA when nothing is there). NO_ERROR
// with `*actual` 0 at the end (the peer closed its end or was disconnected).
// ERROR_PIPE_NOT_CONNECTED on a server end without a client.
VRN_EXPORT uint32_t DosRead(HFILE file, void* buffer, uint32_t length, uint32_t* actual);

// Writes all `length` bytes (no-wait: as many as fit, maybe 0). ERROR_BROKEN_PIPE
// when the peer is gone; ERROR_PIPE_NOT_CONNECTED on a server end without a
// client.
VRN_EXPORT uint32_t DosWrite(HFILE file, const void* buffer, uint32_t length, uint32_t* actual);

namespace detail {

// The files of a pipe name in the object directory (bare file names, no
// directory), for tests that play a peer by hand.
uint32_t pipeFileNames(const char* name, std::string* socketFile, std::string* lockFile);

// Removes the files of every pipe in the namespace directory `dir` whose
// server has ended (nobody holds byte 0 of its lock file), and sockets left
// without a lock file. It takes byte 2 and then byte 0 of the lock file and
// removes the socket, then the lock file, while it holds them; a server being
// created meanwhile waits for it to let go and then makes the files afresh.
// Needs no other lock.
void sweepDeadPipes(int dir);

}  // namespace detail
}  // namespace os2

#endif  // VRNUSER_PLATFORM_NAMED_PIPES_H_
