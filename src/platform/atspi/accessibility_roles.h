// Window IDs of accessible objects.
//
// An accessible object of a GTK or Qt application has no PM window ID; it is
// given one so that scripts can name it as they name any control: its
// accessible id when the application set that to a decimal number from 1 to
// 65535, else the number of its AT-SPI role. The role numbers are the
// accessibility bus's own, so `61` is the first text field of a dialog and
// `43:2` its second push button whatever the toolkit.
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_ROLES_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_ROLES_H_

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <string_view>

namespace os2::atspi {

// The roles the package itself relies on or documents.
constexpr uint16_t kRolePageTab = 37;
constexpr uint16_t kRolePageTabList = 38;
constexpr uint16_t kRolePushButton = 43;
constexpr uint16_t kRoleText = 61;

// The numbers are part of what scripts are written against: a bus whose
// numbering moved would break every script, so the build says so.
static_assert(ATSPI_ROLE_PAGE_TAB == kRolePageTab);
static_assert(ATSPI_ROLE_PAGE_TAB_LIST == kRolePageTabList);
static_assert(ATSPI_ROLE_PUSH_BUTTON == kRolePushButton);
static_assert(ATSPI_ROLE_TEXT == kRoleText);
static_assert(ATSPI_ROLE_LABEL == 29);
static_assert(ATSPI_ROLE_CHECK_BOX == 7);
static_assert(ATSPI_ROLE_RADIO_BUTTON == 44);
static_assert(ATSPI_ROLE_COMBO_BOX == 11);
static_assert(ATSPI_ROLE_ENTRY == 79);
static_assert(ATSPI_ROLE_PASSWORD_TEXT == 40);

// The ID an object answers to: `accessibleId` when it is a decimal number
// from 1 to 65535 (no sign, no blanks, leading zeros allowed), else `role`.
constexpr uint16_t accessibleWindowId(std::string_view accessibleId, uint32_t role) {
  uint32_t v = 0;
  if (!accessibleId.empty()) {
    bool digits = true;
    for (char c : accessibleId) {
      if (c < '0' || c > '9' || v > 65535) {
        digits = false;
        break;
      }
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (digits && v >= 1 && v <= 65535) return static_cast<uint16_t>(v);
  }
  return static_cast<uint16_t>(role & 0xFFFF);
}

static_assert(accessibleWindowId("101", kRoleText) == 101);
static_assert(accessibleWindowId("00101", kRoleText) == 101);
static_assert(accessibleWindowId("65535", kRoleText) == 65535);
static_assert(accessibleWindowId("65536", kRoleText) == kRoleText);
static_assert(accessibleWindowId("0", kRolePushButton) == kRolePushButton);
static_assert(accessibleWindowId("-5", kRolePushButton) == kRolePushButton);
static_assert(accessibleWindowId(" 7", kRolePushButton) == kRolePushButton);
static_assert(accessibleWindowId("okButton", kRolePushButton) == kRolePushButton);
static_assert(accessibleWindowId("", kRolePageTabList) == kRolePageTabList);
static_assert(accessibleWindowId("99999999999", kRoleText) == kRoleText);
static_assert(accessibleWindowId("4294967297", kRoleText) == kRoleText);  // 2^32 + 1

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_ROLES_H_
