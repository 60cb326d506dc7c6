#include "platform/pm/atom_table.h"

#include <algorithm>
#include <cctype>

namespace os2::pm {
namespace {

constexpr ATOM kLastAtom = 0xFFFF;
static_assert(AtomTable::kFirstStringAtom < kLastAtom);

// "#123" names the integer atom 123; 0 for any other name.
ATOM integerAtom(const std::string& name) {
  if (name.size() < 2 || name[0] != '#' || name.size() > 6) return 0;
  uint32_t v = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    v = v * 10 + static_cast<uint32_t>(name[i] - '0');
  }
  return v;
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

ATOM AtomTable::add(const std::string& name) {
  if (!name.empty() && name[0] == '#') {
    ATOM a = integerAtom(name);
    if (a != 0 && a < kFirstStringAtom) return a;
    // "#" and digits that make no integer atom name nothing; "#" and other
    // characters is an ordinary name.
    if (name.find_first_not_of("0123456789", 1) == std::string::npos) return 0;
  }
  if (name.empty()) return 0;
  for (auto& [atom, entry] : atoms_) {
    if (sameName(entry.name, name)) {
      ++entry.uses;
      return atom;
    }
  }
  if (next_ == 0) return 0;  // the table is full
  ATOM a = next_;
  next_ = next_ == kLastAtom ? 0 : next_ + 1;
  atoms_[a] = Entry{name, 1};
  return a;
}

std::optional<std::string> AtomTable::nameOf(ATOM atom) const {
  if (atom != 0 && atom < kFirstStringAtom) return "#" + std::to_string(atom);
  auto it = atoms_.find(atom);
  if (it == atoms_.end()) return std::nullopt;
  return it->second.name;
}

}  // namespace os2::pm
