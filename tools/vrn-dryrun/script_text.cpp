// A scan for the first character that begins a clause.
#include "script_text.h"

namespace vrndryrun {

namespace {

// Characters that never begin a clause: blanks, line ends, the separators of
// empty clauses and continuations, and every other control character
// (Regina reads some of them as blanks and refuses the others).
bool isFiller(unsigned char c) { return c < 0x20 || c == ' ' || c == ';' || c == ',' || c == 0x7F; }

}  // namespace

bool hasClauses(const std::string& text) {
  size_t at = 0;
  const size_t end = text.size();
  if (text.compare(0, 2, "#!") == 0) at = text.find('\n');
  while (at < end) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (isFiller(c)) {
      ++at;
    } else if (text.compare(at, 2, "/*") == 0) {
      int depth = 0;
      do {
        if (text.compare(at, 2, "/*") == 0) {
          ++depth;
          at += 2;
        } else if (text.compare(at, 2, "*/") == 0) {
          --depth;
          at += 2;
        } else {
          ++at;
        }
      } while (depth > 0 && at < end);
    } else if (text.compare(at, 2, "--") == 0) {
      at = text.find('\n', at);
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace vrndryrun
