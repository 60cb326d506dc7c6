// Building, packing, looking up and freeing parameter records.
//
// Nodes and records come from the global operator new and go back through the
// global operator delete, because records cross from the application into
// the notification entries and back. Allocation never throws out of here: a
// failed allocation is answered like a refused pair or record.
#include "notify/parameter_records.h"

#include <cstring>
#include <new>

#include "vrnuser/vrn.h"

namespace {

using vrn::kLengthWord;
using vrn::kMaxPairPayload;
using vrn::kMaxPairsLength;
using vrn::kPairOverhead;
using vrn::loadWord;
using vrn::storeWord;

// A build node: the next pointer, then the pair's bytes. The node is one block
// of sizeof(pointer) + pairLen bytes; the pair starts right behind the pointer.
constexpr size_t kNextWidth = sizeof(_VRNParmPair*);

uint8_t* pairOf(_VRNParmPair* node) { return reinterpret_cast<uint8_t*>(node) + kNextWidth; }

_VRNParmPair* nextOf(const _VRNParmPair* node) {
  _VRNParmPair* next;
  std::memcpy(&next, node, kNextWidth);
  return next;
}

_VRNParmPair* buildPair(const char* name, const void* data, unsigned short dataLength,
                        _VRNParmPair* list) {
  if (name == nullptr) return list;
  size_t nameLength = std::strlen(name);
  // The 16-bit length words cannot describe a larger pair; refusing it keeps
  // every length word true.
  if (nameLength > kMaxPairPayload || nameLength + dataLength > kMaxPairPayload) return list;
  size_t pairLen = nameLength + kPairOverhead + dataLength;
  void* block = ::operator new(kNextWidth + pairLen, std::nothrow);
  if (block == nullptr) return list;
  auto* node = static_cast<_VRNParmPair*>(block);
  std::memcpy(node, &list, kNextWidth);
  uint8_t* p = pairOf(node);
  storeWord(p, static_cast<uint16_t>(pairLen));
  storeWord(p + 2, static_cast<uint16_t>(nameLength + 3));
  std::memcpy(p + 4, name, nameLength);
  p[4 + nameLength] = 0;
  storeWord(p + 5 + nameLength, static_cast<uint16_t>(dataLength + kLengthWord));
  if (dataLength != 0) std::memcpy(p + kPairOverhead + nameLength, data, dataLength);
  return node;
}

void freeList(_VRNParmPair* list) {
  while (list != nullptr) {
    _VRNParmPair* next = nextOf(list);
    ::operator delete(list);
    list = next;
  }
}

const uint8_t* findPair(const _VRNParms* record, const char* name, vrn::PairView& found) {
  if (record == nullptr || name == nullptr) return nullptr;
  size_t wantedLength = std::strlen(name);
  // The record's own totalLen is all the walk knows about its extent.
  vrn::RecordWalker walker(reinterpret_cast<const uint8_t*>(record), SIZE_MAX);
  while (walker.next(found)) {
    if (found.nameLength == wantedLength && std::memcmp(found.name, name, wantedLength) == 0) {
      return found.dataLen;
    }
  }
  return nullptr;
}

}  // namespace

VRN_EXPORT _VRNParmPair* VRN_BuildPair(const char* name, const void* data,
                                       const unsigned short dataLength, _VRNParmPair* list) {
  return buildPair(name, data, dataLength, list);
}

extern "C" VRN_EXPORT _VRNParmPair* VRN_BuildPair2(const char* name, const void* data,
                                                   const unsigned short dataLength,
                                                   _VRNParmPair* list) {
  return buildPair(name, data, dataLength, list);
}

extern "C" VRN_EXPORT _VRNParms* VRN_BuildParms(_VRNParmPair* list) {
  size_t pairsLength = 0;
  for (const _VRNParmPair* n = list; n != nullptr; n = nextOf(n)) {
    pairsLength += loadWord(pairOf(const_cast<_VRNParmPair*>(n)));
    if (pairsLength > kMaxPairsLength) break;
  }
  // The nodes are ours from here on whatever happens: a record too large for
  // its 16-bit totalLen, or no memory, frees them and answers null.
  void* block = pairsLength > kMaxPairsLength
                    ? nullptr
                    : ::operator new(kLengthWord + pairsLength, std::nothrow);
  if (block == nullptr) {
    freeList(list);
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(block);
  storeWord(out, static_cast<uint16_t>(kLengthWord + pairsLength));
  size_t offset = kLengthWord;
  while (list != nullptr) {
    const uint8_t* pair = pairOf(list);
    size_t pairLen = loadWord(pair);
    std::memcpy(out + offset, pair, pairLen);
    offset += pairLen;
    _VRNParmPair* next = nextOf(list);
    ::operator delete(list);
    list = next;
  }
  return static_cast<_VRNParms*>(block);
}

VRN_EXPORT const void* VRN_GetParmValue(const _VRNParms* record, const char* name) {
  vrn::PairView found;
  return findPair(record, name, found);
}

VRN_EXPORT const void* VRN_GetParmData(const _VRNParms* record, const char* name,
                                       unsigned short& length) {
  vrn::PairView found;
  if (findPair(record, name, found) == nullptr) return nullptr;
  length = static_cast<unsigned short>(found.dataLength);
  return found.data;
}

extern "C" VRN_EXPORT void VRN_DeleteParms(_VRNParms* record) {
  if (record != nullptr) ::operator delete(record);
}
