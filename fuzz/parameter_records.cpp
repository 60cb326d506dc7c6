// Parameter record lookups on arbitrary bytes: a record whose length word
// covers exactly the bytes given is walked only as far as its structure
// holds; what a lookup finds lies inside the record.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "vrnuser/vrn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65533) return 0;
  const size_t total = size + 2;
  auto* bytes = static_cast<uint8_t*>(::operator new(total));
  bytes[0] = static_cast<uint8_t>(total & 0xFF);
  bytes[1] = static_cast<uint8_t>(total >> 8);
  std::memcpy(bytes + 2, data, size);
  const auto* record = reinterpret_cast<const _VRNParms*>(bytes);
  for (const char* name : {"event", "object", "", "a", "size"}) {
    unsigned short length = 0;
    const void* found = VRN_GetParmData(record, name, length);
    if (found != nullptr) {
      const auto* at = static_cast<const uint8_t*>(found);
      if (at < bytes || at + length > bytes + total) __builtin_trap();
    }
    (void)VRN_GetParmValue(record, name);
  }
  ::operator delete(bytes);
  return 0;
}
