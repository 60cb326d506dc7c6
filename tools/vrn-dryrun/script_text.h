// What the tool needs to know of a script's text before the interpreter gets
// it.
//
// Regina, handed a script as text (RexxStart with an in-store program), ends
// the process with a segmentation fault when the text holds no clause at
// all: an empty file, blanks, comments, a "#!" line. From a file it runs such
// a script fine (it does nothing), so the tool hands those over by name.
//
// Pure functions; no state.
#ifndef VRNUSER_TOOLS_VRN_DRYRUN_SCRIPT_TEXT_H_
#define VRNUSER_TOOLS_VRN_DRYRUN_SCRIPT_TEXT_H_

#include <string>

namespace vrndryrun {

// false when `text` is certainly without a clause: only blanks, line ends,
// semicolons, commas, comments (nested /* */ ones and -- line comments) and
// a first line that begins with "#!". When in doubt (an unterminated comment,
// a control character) the answer is false too: running such a script by
// name only costs the name the script sees in PARSE SOURCE.
bool hasClauses(const std::string& text);

}  // namespace vrndryrun

#endif  // VRNUSER_TOOLS_VRN_DRYRUN_SCRIPT_TEXT_H_
