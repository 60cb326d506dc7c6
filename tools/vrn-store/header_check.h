// vrn-store's first look at a file: is it a store file at all?
//
// The dependency prints its own complaints to standard error when it is
// handed a file it does not know, and misreads a meta page whose page size
// is nonsense; so the tool reads the head of a file itself and hands only
// hash files of Berkeley DB 5.3's format (hash versions 8 and 9, either byte
// order, a page size the dependency can have) on to the verifier.
//
// Pure functions on bytes the caller read: no I/O, no allocation beyond the
// reason text, safe on any input of any length.
#ifndef VRNUSER_TOOLS_VRN_STORE_HEADER_CHECK_H_
#define VRNUSER_TOOLS_VRN_STORE_HEADER_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vrnstore {

// The bytes of a file's head that checkHeader needs: the meta page's
// leading fields (the smallest page the dependency writes is 512 bytes).
inline constexpr size_t kHeaderBytes = 512;

struct HeaderCheck {
  bool store = false;      // a hash file of the store's format
  uint32_t pageSize = 0;   // its page size, when `store`
  bool bigEndian = false;  // its byte order, when `store`
  std::string reason;      // why not, in words, when not `store`
};

// Looks at the first `length` bytes of a file of `fileSize` bytes (length is
// at most kHeaderBytes, less only when the file is shorter).
HeaderCheck checkHeader(const unsigned char* head, size_t length, uint64_t fileSize);

// Looks at one page of `pageSize` bytes of a store file in the byte order the
// header gave. The verifier passes a hash page whose free-space offset lies
// outside the page, and a put into it then writes outside its buffer; such a
// page is damaged. Empty when the page is sound, else the reason.
std::string checkPage(const unsigned char* page, uint32_t pageSize, bool bigEndian);

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_HEADER_CHECK_H_
