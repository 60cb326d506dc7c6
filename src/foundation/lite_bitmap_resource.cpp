#include "vrnuser/foundation/lite_bitmap_resource.h"

#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/gpi.h"

namespace vrn {
namespace {

constexpr const char kWhere[] = "In LiteBitmapResource";
// Pels, a micro presentation space, associated with the device context.
constexpr uint32_t kPsOptions = os2::PU_PELS | os2::GPIT_MICRO | os2::GPIA_ASSOC;
static_assert(kPsOptions == 0x5008);

}  // namespace

LiteBitmapResource::LiteBitmapResource() {
  ready_ = 0;
  hdc_ = os2::DevOpenDC(threadHab(), os2::OD_MEMORY, "*", 0, nullptr, os2::NULLHANDLE);
  if (hdc_ == 0) reportPmError(1, "DevOpenDC", kWhere, 0);
  os2::SIZEL size{0, 0};
  hps_ = os2::GpiCreatePS(threadHab(), hdc_, &size, kPsOptions);
  if (hps_ == 0) reportPmError(1, "GpiCreatePS", kWhere, 0);
  ready_ = 1;
}

LiteBitmapResource::~LiteBitmapResource() {
  os2::GpiDestroyPS(hps_);
  os2::DevCloseDC(hdc_);
}

}  // namespace vrn
