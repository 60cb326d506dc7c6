// Title patterns: the matching rule of VORNA_SELECT_WINDOW, and the hint
// that tells a script's author when a pattern failed only because a piece
// took its first occurrence in the title.
//
// The rule (window_selection.h states it for callers): both texts are taken
// with their runs of blanks made single blanks and none at either end; a
// pattern without '*' must equal the text; otherwise each literal piece
// between the '*' takes its leftmost occurrence after the previous one and
// the matcher never goes back to try a later one. So `*Mousepad` does not
// match "/home/user/Mousepad/notes.txt - Mousepad": its piece takes the
// first "Mousepad", and text is left after it. The rule stays as it is;
// laterOccurrenceHint only says so, and names a pattern that does match by
// the same rule ("`*Mousepad` takes the first 'Mousepad'; `* - Mousepad`
// matches").
//
// Header only and pure (no state, no window calls), so that the package's
// selection and the tools that explain it (vrn-dryrun's trace) read titles
// by one rule; one thread at a time per call, any number of calls at once.
#ifndef VRN_SCRIPT_TITLE_PATTERN_H_
#define VRN_SCRIPT_TITLE_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vrn::script::title_pattern {

// The standard white-space class, spelled out so that bytes above 127 never
// depend on the locale.
inline bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words of `text` joined by single blanks.
inline std::string normalized(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    while (*p != 0 && isBlank(*p)) ++p;
    if (*p == 0) break;
    if (!out.empty()) out.push_back(' ');
    while (*p != 0 && !isBlank(*p)) out.push_back(static_cast<char>(*p++));
  }
  return out;
}

// A normalised pattern that holds '*', split at each '*': the piece before
// the first '*' (anchored at the start), then the piece after each '*'.
inline std::vector<std::string> piecesOf(const std::string& pattern) {
  std::vector<std::string> pieces(1);
  for (char c : pattern) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

// Matches a normalised pattern that holds at least one '*' against a
// normalised text, left to right, each literal piece at its leftmost
// occurrence after the cursor.
inline bool wildcardMatch(const std::string& text, const std::string& pattern) {
  size_t star = pattern.find('*');
  // The piece before the first '*' is anchored at the start of the text.
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  size_t cursor = star;
  while (star != std::string::npos) {
    const size_t next = pattern.find('*', star + 1);
    const size_t pieceLength = (next == std::string::npos ? pattern.size() : next) - star - 1;
    if (pieceLength == 0) {
      // A '*' that ends the pattern takes the rest of the text; two in a row
      // change nothing.
      if (star + 1 == pattern.size()) cursor = text.size();
    } else {
      const size_t at = text.find(pattern.data() + star + 1, cursor, pieceLength);
      if (at == std::string::npos) return false;
      cursor = at + pieceLength;
    }
    star = next;
  }
  return cursor == text.size();
}

// When `text` fails `pattern` only because a piece took an occurrence that
// comes before one that would have matched: "`P` takes the first 'piece';
// `Q` matches", with Q a pattern that matches by the rule (the piece grown
// to the left by whole words until its first occurrence is the one that
// fits), or "...; a later one would match" when no such Q is found. Empty
// when the pattern matches, or fails for another reason.
inline std::string laterOccurrenceHint(const char* rawText, const char* rawPattern) {
  const std::string text = normalized(rawText);
  const std::string pattern = normalized(rawPattern);
  if (pattern.find('*') == std::string::npos || wildcardMatch(text, pattern)) return {};
  std::vector<std::string> pieces = piecesOf(pattern);
  if (text.compare(0, pieces[0].size(), pieces[0]) != 0) return {};
  size_t letters = 0;
  for (const std::string& p : pieces) letters += p.size();
  if (letters > text.size()) return {};  // no split of the text can hold them
  const bool openEnd = pattern.back() == '*';
  const size_t n = pieces.size();

  // fits[i][c]: pieces i.. can be placed in the text from the cursor c on,
  // with the end rule; filled from the last piece back.
  std::vector<std::vector<uint8_t>> fits(n + 1, std::vector<uint8_t>(text.size() + 1, 0));
  for (size_t c = 0; c <= text.size(); ++c) fits[n][c] = openEnd || c == text.size();
  for (size_t i = n; i-- > 1;) {
    for (size_t c = 0; c <= text.size(); ++c) {
      if (pieces[i].empty()) {
        fits[i][c] = fits[i + 1][c];
        continue;
      }
      for (size_t at = text.find(pieces[i], c); at != std::string::npos && !fits[i][c];
           at = text.find(pieces[i], at + 1)) {
        fits[i][c] = fits[i + 1][at + pieces[i].size()];
      }
    }
  }
  size_t cursor = pieces[0].size();
  if (!fits[1][cursor]) return {};

  // The first piece whose leftmost occurrence is not the one that fits.
  for (size_t i = 1; i < n; ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) continue;
    size_t fit = text.find(piece, cursor);
    while (!fits[i + 1][fit + piece.size()]) fit = text.find(piece, fit + 1);
    const size_t first = text.find(piece, cursor);
    if (fit == first) {
      cursor = fit + piece.size();
      continue;
    }
    const std::string said = "`" + pattern + "` takes the first '" + piece + "'; ";
    // Grow the piece to the left until its first occurrence is this one,
    // then to the start of its word and the blank before it.
    const size_t end = fit + piece.size();
    size_t start = fit;
    while (start > cursor && text.find(text.substr(start, end - start), cursor) < start) --start;
    while (start > cursor && text[start - 1] != ' ') --start;
    if (start > cursor) --start;
    pieces[i] = text.substr(start, end - start);
    std::string better = pieces[0];
    for (size_t k = 1; k < n; ++k) better += "*" + pieces[k];
    if (wildcardMatch(text, normalized(better.c_str()))) {
      return said + "`" + better + "` matches";
    }
    return said + "a later one would match";
  }
  return {};
}

}  // namespace vrn::script::title_pattern

#endif  // VRN_SCRIPT_TITLE_PATTERN_H_
