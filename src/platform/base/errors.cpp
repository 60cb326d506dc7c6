#include "platform/base/errors.h"

#include <cerrno>

#include "vrnuser/platform/dos.h"

namespace os2::detail {

uint32_t hostError(int err, HostArea area) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return area == HostArea::kSemaphore ? ERROR_NOT_OWNER : ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case ENOSPC:
    case EFBIG:
    case EOVERFLOW:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN:
      return area == HostArea::kSemaphore ? ERROR_TOO_MANY_SEMAPHORES : ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case EBUSY:
      return area == HostArea::kSemaphore ? ERROR_TIMEOUT : ERROR_ACCESS_DENIED;
    case EOWNERDEAD:
    case ENOTRECOVERABLE:
      return ERROR_SEM_OWNER_DIED;
    case EDEADLK:
      return ERROR_SEM_BUSY;
    case EINTR:
      return ERROR_INTERRUPT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace os2::detail
