// vrn-store's first look at a file, on the head of any file at all: the
// header check and the page check answer for every input, stay inside the
// bytes they are given, and say why whenever they refuse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "header_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the whole file: the tool hands the check at most the first
  // kHeaderBytes of it, and the file's size.
  const size_t length = size < vrnstore::kHeaderBytes ? size : vrnstore::kHeaderBytes;
  vrnstore::HeaderCheck check = vrnstore::checkHeader(data, length, size);
  if (check.store) {
    const uint32_t p = check.pageSize;
    if (!check.reason.empty() || p < 512 || p > 65536 || (p & (p - 1)) != 0 || p > size) {
      __builtin_trap();
    }
    // The pages the file holds whole, as the tool walks them.
    for (size_t at = 0; at + p <= size; at += p) vrnstore::checkPage(data + at, p, check.bigEndian);
  } else if (check.reason.empty()) {
    __builtin_trap();  // a refusal must say why
  }
  // Any bytes as one page of their own length, in both byte orders.
  if (size <= UINT32_MAX) {
    for (bool bigEndian : {false, true}) {
      vrnstore::checkPage(data, static_cast<uint32_t>(size), bigEndian);
    }
  }
  return 0;
}
