// escapeMarkup / unescapeMarkup: the four markup-significant characters of a
// text and their character references.
//
//   "  &quot;     &  &amp;     <  &lt;     >  &gt;
//
// escapeMarkup replaces every one of the four characters by its reference,
// wherever it stands, so that the text can go into markup as character data
// or an attribute value. unescapeMarkup replaces each of the four references
// by its character and leaves every other ampersand and whatever follows it as
// it stands: names are compared byte for byte ("&GT;" stays), the apostrophe
// has no reference here, and text that merely contains an ampersand
// ("A&B rocks") is the user's text, not a reference. A decoded ampersand is
// never decoded again, so unescapeMarkup(escapeMarkup(s)) gives s back.
//
// Ownership: both work in place on the caller's string and return it.
// Failure: none is reported; growth fails as TextString's does.
// Thread safety: that of the string passed in.
#ifndef VRNUSER_FOUNDATION_ESCAPE_MARKUP_H_
#define VRNUSER_FOUNDATION_ESCAPE_MARKUP_H_

#include "vrnuser/export.h"
#include "vrnuser/foundation/text_string.h"

namespace vrn {

VRN_EXPORT TextString& escapeMarkup(TextString& s);
VRN_EXPORT TextString& unescapeMarkup(TextString& s);

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_ESCAPE_MARKUP_H_
