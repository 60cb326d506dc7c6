// Carried messages: a message of another process for one of our windows.
//
// A process that sends one of the notebook or button messages to a window
// that is one of ours (its _VRN_MESSAGES property says so) sends it a
// ClientMessage _VRN_MESSAGE {msg, mp1, mp2, serial} with an empty event
// mask, which X hands to the window's creator alone; the reader posts it to
// the window's thread with a ticket, and that thread redeems the ticket,
// runs the message there and writes the result as the window's _VRN_REPLY
// property {serial, result}; page window handles travel as X window ids.
// Only messages with plain numbers for parameters are carried (kCarried);
// anything else, from whoever sent it, is answered 0 without being run.
//
// This header holds what both ends share; the ends themselves are members
// of OwnDisplay (relay, redeem, reply) and X11Backend (sendMsg, sendAcross),
// in carried_messages.cpp.
#ifndef VRN_PLATFORM_X11_CARRIED_MESSAGES_H_
#define VRN_PLATFORM_X11_CARRIED_MESSAGES_H_

#include <xcb/xcb.h>

#include <array>
#include <cstdint>

#include "vrnuser/platform/win.h"

namespace os2::x11 {

// The messages carried across processes: all take and give plain numbers.
inline constexpr std::array<uint32_t, 6> kCarried{BKM_QUERYPAGEID, BKM_QUERYPAGEWINDOWHWND,
                                                  BKM_TURNTOPAGE,  BKM_QUERYPAGECOUNT,
                                                  BM_CLICK,        BM_QUERYCHECK};
constexpr bool carried(uint32_t msg) {
  for (uint32_t m : kCarried) {
    if (m == msg) return true;
  }
  return false;
}

// Messages the reader posts for the window's own thread to carry out there;
// the backend takes them in its sendMsg before any procedure sees them.
// Below WM_USER (0x1000) and beside no PM message.
inline constexpr uint32_t kRelayMessage = 0x0FF0;  // mp1: a carried message's ticket
inline constexpr uint32_t kTabClick = 0x0FF1;      // mp1: the tab's index

// The atom of `name` on `c` (one round trip), XCB_ATOM_NONE when the server
// does not answer.
xcb_atom_t intern(xcb_connection_t* c, const char* name);

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_CARRIED_MESSAGES_H_
