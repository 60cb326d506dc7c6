// The 256 raster operations of GpiBitBlt over 32-bit pels.
//
// A raster operation (ROP3) is a truth table of three inputs: bit i of the
// operation's number is the result for pattern P, source S and destination D
// with i = P*4 + S*2 + D. That is why the named operations' numbers are the
// result of applying them to the patterns P = 0xF0, S = 0xCC, D = 0xAA:
// SRCCOPY is 0xCC (the source), DSTINVERT is 0x55 (not the destination).
//
// kRasterRows holds one row loop per operation, each generated at compile time
// from its truth table, so a blit makes one indirect call per row, not per
// pel. The loops apply the operation bit by bit to whole pels; the caller
// keeps the pel format (0x00RRGGBB) by masking the result.
//
// Thread safety: pure functions and constant data.
#ifndef VRN_PLATFORM_PM_RASTER_OPS_H_
#define VRN_PLATFORM_PM_RASTER_OPS_H_

#include <array>
#include <cstdint>
#include <utility>

namespace os2::pm {

// The result of operation `rop` for pattern, source and destination bits,
// evaluated as the sum of the truth table's minterms. With `rop` a constant
// the compiler folds it into the operation's own expression.
constexpr uint32_t applyRop(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    if ((rop >> i) & 1) {
      result |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
  }
  return result;
}

// Whether the operation's result depends on the source (it then needs one).
constexpr bool ropUsesSource(uint8_t rop) { return (((rop >> 2) ^ rop) & 0x33) != 0; }
// Whether it depends on the pattern.
constexpr bool ropUsesPattern(uint8_t rop) { return (((rop >> 4) ^ rop) & 0x0F) != 0; }

// The three patterns that make an operation's result its own number.
constexpr uint32_t kRopP = 0xF0, kRopS = 0xCC, kRopD = 0xAA;

// A row of `count` destination pels combined with the source row (unused and
// possibly null when the operation ignores the source) and a solid pattern.
using RasterRow = void (*)(uint32_t* dst, const uint32_t* src, int64_t count, uint32_t pattern,
                           uint32_t keepMask);

template <uint8_t Rop>
void rasterRow(uint32_t* dst, const uint32_t* src, int64_t count, uint32_t pattern,
               uint32_t keepMask) {
  for (int64_t i = 0; i < count; ++i) {
    if constexpr (ropUsesSource(Rop)) {
      dst[i] = applyRop(Rop, pattern, src[i], dst[i]) & keepMask;
    } else {
      dst[i] = applyRop(Rop, pattern, 0, dst[i]) & keepMask;
    }
  }
}

template <size_t... I>
constexpr std::array<RasterRow, sizeof...(I)> makeRasterRows(std::index_sequence<I...>) {
  return {&rasterRow<static_cast<uint8_t>(I)>...};
}

inline constexpr std::array<RasterRow, 256> kRasterRows =
    makeRasterRows(std::make_index_sequence<256>{});
static_assert(kRasterRows.size() == 256, "one row loop per raster operation");

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_RASTER_OPS_H_
