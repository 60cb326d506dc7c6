// The system atom table: names entered once, answered by a 16-bit atom.
//
// String atoms are numbered from 0xC000 up in the order they are first
// added; a name that is already there (compared without regard to case)
// gets its atom back and one more use. Names of the form "#n" with n below
// 0xC000 are integer atoms: they answer n and are never entered. When the
// numbers are used up, add answers 0.
//
// Not thread-safe: the owner's lock guards it (MessageCore's).
#ifndef VRN_PLATFORM_PM_ATOM_TABLE_H_
#define VRN_PLATFORM_PM_ATOM_TABLE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "vrnuser/platform/win.h"

namespace os2::pm {

class AtomTable {
 public:
  static constexpr ATOM kFirstStringAtom = 0xC000;  // below: integer atoms

  // The atom of `name`, adding it or a use of it; 0 for an empty name, a
  // malformed integer atom ("#" followed by digits only, out of range) or a
  // full table.
  ATOM add(const std::string& name);
  // The name the atom stands for ("#n" for an integer atom), none for an
  // atom that was never given out.
  std::optional<std::string> nameOf(ATOM atom) const;

 private:
  struct Entry {
    std::string name;
    uint32_t uses = 0;
  };
  std::map<ATOM, Entry> atoms_;
  ATOM next_ = kFirstStringAtom;  // 0 once every number is taken
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_ATOM_TABLE_H_
