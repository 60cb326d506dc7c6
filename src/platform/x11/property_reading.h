// Reading window properties, as the window tree and its facts do.
//
// Plain functions of the connection they are given; no state, no locks.
#ifndef VRN_PLATFORM_X11_PROPERTY_READING_H_
#define VRN_PLATFORM_X11_PROPERTY_READING_H_

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace os2::x11 {

// Latin-1 text (a STRING property) as UTF-8.
inline std::string latin1ToUtf8(const char* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The request for the first `longs` 32-bit units of `prop` (of `type`,
// XCB_ATOM_ANY for any) of `w`.
inline xcb_get_property_cookie_t getProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                             xcb_atom_t type, uint32_t longs) {
  return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_PROPERTY_READING_H_
