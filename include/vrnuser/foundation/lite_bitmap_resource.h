// LiteBitmapResource: a memory device context with a presentation space
// associated with it, the drawing place of an off-screen bitmap (LiteBitmap
// derives from it and selects its bitmap into the space).
//
// The constructor opens the device context (DevOpenDC, OD_MEMORY, on the
// calling thread's anchor block) and creates a micro presentation space in
// pels on it (GpiCreatePS, 0x5008); `ready` is 1 once both exist. The
// destructor destroys the space, then closes the device context.
//
// Ownership: the object owns both handles; it is not copyable. The handles
// are the window system's 32-bit handles, valid while the object lives.
//
// Failure: a device context or presentation space that cannot be made is a
// fatal report (Presentation Manager category, "DevOpenDC" or "GpiCreatePS",
// in procedure "In LiteBitmapResource", Parm 0): the report line, a beep, the
// "Fatal Error" box and the end of the process.
//
// Thread safety: an object belongs to one thread at a time; the handles may be
// used from any thread.
#ifndef VRNUSER_FOUNDATION_LITE_BITMAP_RESOURCE_H_
#define VRNUSER_FOUNDATION_LITE_BITMAP_RESOURCE_H_

#include <cstdint>

#include "vrnuser/export.h"

namespace vrn {

class VRN_EXPORT LiteBitmapResource {
 public:
  LiteBitmapResource();
  virtual ~LiteBitmapResource();

  LiteBitmapResource(const LiteBitmapResource&) = delete;
  LiteBitmapResource& operator=(const LiteBitmapResource&) = delete;

  uint32_t hdc() const { return hdc_; }
  uint32_t hps() const { return hps_; }
  uint32_t ready() const { return ready_; }

 protected:
  uint32_t hdc_ = 0;
  uint32_t hps_ = 0;
  uint32_t ready_ = 0;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_LITE_BITMAP_RESOURCE_H_
