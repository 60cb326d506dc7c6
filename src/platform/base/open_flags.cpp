#include "platform/base/open_flags.h"

#include <fcntl.h>

namespace os2::host {

const int kOpenReadWrite = O_RDWR;
const int kOpenCreate = O_CREAT;
const int kOpenExclusive = O_EXCL;

}  // namespace os2::host
