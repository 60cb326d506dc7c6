// vrn-dryrun as a script author runs it: a description file, a script, and
// the effects on the desktop in order with the script's own output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using vrntest::ProcessResult;
using vrntest::writeTempFile;

// Every script loads the package the tool runs with, as its README says.
const std::string kLoad =
    "call RxFuncAdd 'VORNA_LOAD_FUNCS', value('VRN_LIBRARY',, 'ENVIRONMENT'), 'VORNA_LOAD_FUNCS'\n"
    "call VORNA_LOAD_FUNCS\n";

// Child rects count from the parent's corner: entry at 10,10 in the editor at 100,100 lies at
// 110,110. The three pages differ on purpose: the first has its window from the start, the second
// gets one when turned to, the third has none. Tests below rely on these coordinates, IDs and page
// counts, so a change here shifts their expected output.
const char* kDesktop = R"({
  "screen": { "width": 1024, "height": 768 },
  "windows": [
    { "name": "editor", "text": "Editor - notes.txt", "id": 1, "visible": true,
      "rect": [100, 100, 400, 300],
      "titleAtom": "Details",
      "appearAfterMs": 0,
      "children": [
        { "name": "entry", "id": 101, "rect": [10, 10, 200, 20] },
        { "id": 102, "rect": [10, 250, 50, 20] },
        { "name": "book", "id": 200, "class": "notebook", "rect": [10, 40, 380, 200],
          "refuseTurn": false,
          "pages": [ { "window": { "name": "p1", "id": 301 } },
                     { "window": null, "attachOnTurn": { "name": "p2", "id": 302 } },
                     { "window": null } ] } ] },
    { "name": "late", "text": "Late window", "appearAfterMs": 600 } ] })";

// Runs the tool on fresh temporary files made from the two texts. Options go before the
// description and args after the script, where the tool hands them to the script as its argument
// string; swapping the two vectors would change what is tested.
ProcessResult dryrun(const std::string& description, const std::string& script,
                     const std::vector<std::string>& args = {},
                     const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {VRN_DRYRUN};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(writeTempFile("desktop.json", description));
  argv.push_back(writeTempFile("script.rexx", script));
  argv.insert(argv.end(), args.begin(), args.end());
  return vrntest::runProcess(argv);
}

// Sets an environment variable for the processes a test starts, and takes it
// away again.
class ScopedEnv {
 public:
  // The final 1 makes setenv replace a value inherited from the shell, so the test sees its own
  // setting whatever the environment held.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  // Not copyable, since the end of a copy's life would unset the variable while the first object
  // still counts on it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Keeps the pointer, not the characters, so the name must outlive the object; the string
  // literals passed here do.
  const char* name_;
};

// Splits at line ends and drops them. Text that ends in a line end gives no empty last entry,
// empty lines in between are kept, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines that begin with one of the words.
std::vector<std::string> linesOf(const std::string& text, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& line : lines(text)) {
    for (const std::string& w : words) {
      // The blank added to the word makes it match as a whole: "text" takes "text user = ..." but
      // not "textual ...". Searching from position 0 with rfind compares at the start of the line
      // alone.
      if (line.rfind(w + " ", 0) == 0) {
        out.push_back(line);
        // A line is taken once even if two of the words fit it, and the order of the output is
        // kept, so callers can compare sequences across different words.
        break;
      }
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

// In each say the function is called while the expression is evaluated, so its effects are printed
// before the line with its result: "focus editor" precedes "select 0". Finding ID 302 takes a turn
// to page 2, because that window does not exist until then; selecting the page gives the second
// turn.
TEST(DryRunTest, EffectsComeInOrderWithTheScriptsOutput) {
  const ProcessResult r =
      dryrun(kDesktop, kLoad +
                           "say 'start'\n"
                           "say 'select' VORNA_SELECT_WINDOW('Editor*Details')\n"
                           "say 'focus' VORNA_SET_FOCUS('101')\n"
                           "say 'infopage' VORNA_NOTEBOOK_SET_INFOPAGE('200', 302)\n"
                           "say 'page' VORNA_NOTEBOOK_SET_PAGE('200', 3)\n"
                           "exit 3\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "start\n"
            "focus editor\n"
            "select 0\n"
            "focus entry\n"
            "pointer 210 120\n"  // the centre of 200 x 20 at 110,110
            "focus 0\n"
            "turn book 2\n"  // the page gets its window when turned to
            "turn book 2\n"
            "infopage 0\n"
            "turn book 3\n"
            "page 0\n");
  // The script's own exit value becomes the status of the tool.
  EXPECT_EQ(r.exitCode, 3);
}

TEST(DryRunTest, UnnamedWindowsShowTheirHandle) {
  const ProcessResult r =
      dryrun(kDesktop, kLoad + "call VORNA_SELECT_WINDOW 'Editor*'\ncall VORNA_SET_FOCUS '102'\n");
  // The handle can differ from run to run, so the pattern accepts any hex digits after "#". The
  // pointer is fixed: control 102 lies at 110,350 with size 50 x 20, and its centre is 110 + 25 =
  // 135 and 350 + 10 = 360. The closing $ demands that nothing follows.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nfocus #[0-9a-f]+\npointer 135 360\n$")))
      << r.out;
  EXPECT_EQ(r.exitCode, 0);
}

TEST(DryRunTest, DeliveredInputNamesItsWindowAndMessage) {
  // The texts 'key' and 'mouse' stand in front of the results, so the patterns below can tie the
  // input events to the call that caused them.
  const ProcessResult r = dryrun(kDesktop, kLoad +
                                               "call VORNA_SELECT_WINDOW 'Editor*'\n"
                                               "say 'key' VORNA_KEY('ctrl-s')\n"
                                               "say 'mouse' VORNA_MOUSE('101', 'CLICK1')\n");
  EXPECT_EQ(r.exitCode, 0);
  // Press and release of 's' with ctrl, to the focus window (the editor since
  // its selection), then a click on the entry.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\ninput editor WM_CHAR mp1=0x[0-9a-f]{8} mp2=0x00000073\n(.*\n)*"
                        "input editor WM_CHAR mp1=0x[0-9a-f]{8} mp2=0x00000073\n(.*\n)*key 0\n")))
      << r.out;
  // The move is looked for on its own, anywhere in the output, while the pattern after it requires
  // button down, button up and "mouse 0" on consecutive lines. Parameters that are not part of the
  // promise are matched as eight hex digits of any value.
  EXPECT_NE(r.out.find("input entry WM_MOUSEMOVE mp1=0x"), std::string::npos) << r.out;
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("input entry WM_BUTTON1DOWN mp1=0x[0-9a-f]{8} "
                                          "mp2=0x[0-9a-f]{8}\ninput entry WM_BUTTON1UP "
                                          "mp1=0x[0-9a-f]{8} mp2=0x[0-9a-f]{8}\nmouse 0\n")))
      << r.out;
}

TEST(DryRunTest, LateWindowsAppearWhileTheScriptWaitsAndArgumentsReachIt) {
  // The clock starts before the process does, so start-up time counts too and can only lengthen
  // the measured span. That keeps the lower bound of 600 ms below valid.
  const auto t0 = std::chrono::steady_clock::now();
  const ProcessResult r = dryrun(kDesktop,
                                 kLoad +
                                     "parse arg words\n"
                                     "say words\n"
                                     "say VORNA_SELECT_WINDOW('Late window')\n"
                                     "say VORNA_SELECT_WINDOW('Late window', 2000)\n",
                                 {"one", "two"});
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // The first select has no wait time and returns 1 because the window has not appeared yet. The
  // second may wait up to 2000 ms, gets the window after about 600 and returns 0.
  EXPECT_EQ(r.out, "one two\n1\nfocus late\n0\n");
  // Just a lower bound: it shows that the window did not come early, and a slow machine cannot
  // break it.
  EXPECT_GE(ms, 600);
}

// Every case must end with status 2, no output, and a message holding the file name directly
// followed by the place. A place is line and column for a syntax error, and a path such as
// windows[0].rect[2] for a fault in a well-formed document.
TEST(DryRunTest, DescriptionErrorsNameFilePlaceAndFault) {
  struct Case {
    std::string description;
    std::string place, fault;
  };
  const Case cases[] = {
      {"", ":1:1: ", "invalid JSON"},
      {"{ \"windows\": [\n  { \"name\": \"a\", } ] }", ":2:", "invalid JSON"},
      {"[1, 2]", ": top level: ", "expected an object, found an array"},
      {R"({"windowz": []})", ": windowz: ", "unknown field"},
      {R"({"windows": [{"colour": "red"}]})", ": windows[0].colour: ", "unknown field"},
      {R"({"windows": [{"id": "7"}]})", ": windows[0].id: ", "expected an integer"},
      {R"({"windows": [{"id": 70000}]})", ": windows[0].id: ", "0 to 65535"},
      {R"({"windows": [{"id": 1.5}]})", ": windows[0].id: ", "expected an integer"},
      {R"({"windows": [{"visible": 1}]})", ": windows[0].visible: ", "true or false"},
      {R"({"windows": [{"rect": [1, 2, 3]}]})", ": windows[0].rect: ", "four integers"},
      {R"({"windows": [{"rect": "1 2 3 4"}]})", ": windows[0].rect: ", "found a string"},
      {R"({"windows": [{"rect": [1, 2, -3, 4]}]})", ": windows[0].rect[2]: ", "0 to"},
      {R"({"screen": {"width": 0}})", ": screen.width: ", "1 to"},
      {R"({"windows": [{"children": [{"appearAfterMs": 5}]}]})",
       ": windows[0].children[0].appearAfterMs: ", "top-level"},
      {R"({"windows": [{"class": "checkbox"}]})", ": windows[0].class: ", "unknown class"},
      {R"({"windows": [{"class": "entry", "tabStop": "yes"}]})",
       ": windows[0].tabStop: ", "true or false"},
      {R"({"windows": [{"class": "notebook", "pages": [{"attachOnTurn": {"class": "notebook"}}]}]})",
       ": windows[0].pages[0].attachOnTurn.class: ", "cannot be a notebook"},
      // Numbers beyond what the parser holds, and fields given twice.
      {R"({"windows": [{"rect": [1e400, 0, 1, 1]}]})", ": windows[0].rect[0]: ", "number"},
      {R"({"screen": {"width": -1e999}})", ": screen.width: ", "number"},
      {R"({"windows": [{"name": "a", "id": 1, "name": "b"}]})",
       ": windows[0].name: ", "duplicate field"},
      {R"({"screen": {}, "windows": [], "screen": {}})", ": screen: ", "duplicate field"},
      {R"({"windows": [{"children": [{}, {"text": "", "text": ""}]}]})",
       ": windows[0].children[1].text: ", "duplicate field"},
      {R"({"windows": [{"pages": []}]})", ": windows[0]: ", "notebook"},
      {R"({"windows": [{"class": "notebook", "pages": [{"window": 5}]}]})",
       ": windows[0].pages[0].window: ", "expected an object"},
      {R"({"windows": [{"class": "notebook", "pages": [{"attachOnTurn": {"children": []}}]}]})",
       ": windows[0].pages[0].attachOnTurn.children: ", "attached on turn"},
  };
  // A tree deeper than any dialog, and a document nested deeper still.
  std::string deep = "{\"windows\": [";
  // One hundred levels against a limit of 64. The second loop closes exactly what the first
  // opened, so the document is valid JSON and the depth is the one thing to complain about.
  for (int i = 0; i < 100; ++i) deep += "{\"children\": [";
  for (int i = 0; i < 100; ++i) deep += "]}";
  deep += "]}";
  // More windows than the desktop holds, counting the title bars it makes.
  std::string many = "{\"windows\": [{}";
  // One window stands already and the loop adds 65536 more, which makes 65537, one past the limit.
  for (int i = 1; i < 65537; ++i) many += ",{}";
  many += "]}";
  std::string titled = "{\"windows\": [{\"titleAtom\": \"a\"}";
  // 32769 windows alone would fit, but each also gets a title bar for its titleAtom: 2 x 32769 =
  // 65538, which is over 65536. This fails if the count leaves the title bars out.
  for (int i = 1; i < 32769; ++i) titled += ",{\"titleAtom\": \"a\"}";
  titled += "]}";
  // The second entry is 100000 brackets deep, yet the expected answer is the plain type error for
  // the top level: the tool has to get through such nesting and still report in the usual form.
  const std::vector<Case> nested = {
      {deep, ": windows[0]", "nested more than 64 deep"},
      {std::string(100000, '[') + std::string(100000, ']'), ": top level: ", "expected an object"},
      {many, ": windows: ", "more than 65536 windows"},
      {titled, ": windows: ", "more than 65536 windows"},
  };
  // The generated documents join the literal ones, so all pass through the same checks.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), nested.begin(), nested.end());
  for (const Case& c : all) {
    const std::string file = writeTempFile("bad.json", c.description);
    const ProcessResult r =
        vrntest::runProcess({VRN_DRYRUN, file, writeTempFile("s.rexx", "say 'ran'\n")});
    // Some descriptions run to hundreds of kilobytes, so a failure prints no more than their first
    // 200 characters.
    EXPECT_EQ(r.exitCode, 2) << c.description.substr(0, 200);
    EXPECT_EQ(r.out, "") << c.description.substr(0, 200);  // the script never ran
    // File and place are searched as one string, which proves that the place follows the name at
    // once, with nothing in between.
    EXPECT_NE(r.err.find(file + c.place), std::string::npos) << c.description.substr(0, 200) << "\n"
                                                             << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << c.description.substr(0, 200) << "\n"
                                                      << r.err;
  }
  const ProcessResult missing =
      vrntest::runProcess({VRN_DRYRUN, "/nonexistent/desktop.json", "s.rexx"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("/nonexistent/desktop.json: cannot read"), std::string::npos);
}

// What is read is a regular file of bounded size: a FIFO (which would keep
// the tool waiting for a writer), a device that never ends, a directory or a
// file past the limit is refused in one line with status 2, before anything
// runs. The limit is 8 MiB for descriptions and scripts alike.
TEST(DryRunTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  const std::string dir = vrntest::makeTempDir();
  const std::string fifo = dir + "/fifo";
  // An ASSERT, because without the FIFO the first case would test a missing file instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 8u << 20 is 8388608 bytes; one more is the smallest size that must be refused.
  const std::string large = writeTempFile("large", std::string((8u << 20) + 1, ' '));
  struct Bad {
    std::string path, reason;
  };
  const Bad bads[] = {{fifo, "not a regular file (a FIFO)"},
                      {dir, "not a regular file (a directory)"},
                      {"/dev/zero", "not a regular file (a character device)"},
                      {large, "larger than 8 MiB"}};
  const std::string description = writeTempFile("desktop.json", kDesktop);
  const std::string script = writeTempFile("script.rexx", "say 'ran'\n");
  for (const Bad& bad : bads) {
    // Each bad path is tried in both positions with a good file in the other, so the refusal has a
    // single cause. The good script would print "ran", and the empty output shows that it was not
    // started.
    for (bool asScript : {false, true}) {
      const ProcessResult r = vrntest::runProcess(
          {VRN_DRYRUN, asScript ? description : bad.path, asScript ? bad.path : script}, "", 5000);
      const std::string what = bad.path + (asScript ? " as the script" : " as the description");
      EXPECT_EQ(r.exitCode, 2) << what;
      EXPECT_EQ(r.out, "") << what;
      // Compared as a whole: the message is the same for a description and a script, and no second
      // line may follow it.
      EXPECT_EQ(r.err, "vrn-dryrun: " + bad.path + ": cannot read: " + bad.reason + "\n") << what;
    }
  }
  // Up to the limit is read.
  std::string most = "say 'ran'\n";
  // Each comment is 2 + 60 + 2 characters and a line end, 65 bytes. After the 10 bytes of the say
  // instruction 129055 of them fit, which leaves 23 bytes to fill.
  const std::string comment = "/*" + std::string(60, '.') + "*/\n";
  while (most.size() + comment.size() <= (8u << 20)) most += comment;
  // Line ends fill the remainder, so the script is exactly 8388608 bytes, the largest size
  // accepted. Together with the file one byte longer above, this pins the limit from both sides.
  most += std::string((8u << 20) - most.size(), '\n');
  const ProcessResult r =
      vrntest::runProcess({VRN_DRYRUN, description, writeTempFile("most", most)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ran\n");
}

// A script without a single instruction does nothing and ends with status 0,
// as with the interpreter's own command (handed over as text, such a script
// used to crash the interpreter).
TEST(DryRunTest, AScriptWithoutInstructionsDoesNothing) {
  // The texts are different ways to hold no instruction: nothing at all, blank lines, a lone
  // semicolon, a nested comment, a lone continuation comma, a "#!" line and a line comment.
  const std::string description = writeTempFile("desktop.json", kDesktop);
  for (const std::string text : {"", "\n", " ;\n", "/* only /* a */ comment */\n", ",",
                                 "#!/usr/bin/regina\n", "-- a line comment\n"}) {
    const ProcessResult r =
        vrntest::runProcess({VRN_DRYRUN, description, writeTempFile("s.rexx", text)});
    // The signal is checked apart from the status, so that a crash shows up as such and not just
    // as a wrong exit code.
    EXPECT_EQ(r.signal, 0) << "'" << text << "'";
    EXPECT_EQ(r.exitCode, 0) << "'" << text << "'" << r.err;
    EXPECT_EQ(r.out, "") << "'" << text << "'";
  }
}

TEST(DryRunTest, TheLargestDesktopIsBuilt) {
  std::string most = "{\"windows\": [{\"name\": \"first\", \"text\": \"First\"}";
  // The first window and 65535 empty ones make 65536, exactly the limit that the description error
  // test exceeds by one. None has a titleAtom, which would add a title bar to the count.
  for (int i = 1; i < 65536; ++i) most += ",{}";
  most += "]}";
  const ProcessResult r = dryrun(most, kLoad + "say VORNA_SELECT_WINDOW('First')\n");
  EXPECT_EQ(r.out, "focus first\n0\n") << r.err;
  EXPECT_EQ(r.exitCode, 0);
}

TEST(DryRunTest, NamesAndTextsAreEscapedSoNothingCanForgeALine) {
  // A name with a line end and an event line after it, one with a zero byte
  // and a terminal escape, and a title with quotes and a line end.
  const char* desktop = R"({ "windows": [
    { "name": "evil\nfocus forged", "text": "Evil\n\"quoted\"", "rect": [0, 0, 100, 100],
      "children": [ { "name": "nul\u0000esc\u001b[31m", "id": 5, "rect": [0, 0, 10, 10] },
                    { "name": "caf\u00e9 \\ done", "id": 6, "rect": [20, 0, 10, 10] } ] } ] })";
  ScopedEnv quiet("VRN_TRACE", "0");
  // The last select is meant to fail: with --trace its explanation lists the titles of the
  // top-level windows, which brings the hostile title into the output too. The typed 'x' does the
  // same for a name in an input line.
  const ProcessResult r = dryrun(desktop,
                                 kLoad +
                                     "call VORNA_SELECT_WINDOW 'Evil*'\n"
                                     "call VORNA_SET_FOCUS '5'\n"
                                     "call VORNA_SET_FOCUS '6'\n"
                                     "call VORNA_KEY_STRING 'x'\n"
                                     "call VORNA_SELECT_WINDOW 'x'\n",
                                 {}, {"--trace"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const Lines focus = linesOf(r.out, {"focus"});
  // Exactly three, one for the selection and one for each control. If the line end in the first
  // name got through, "focus forged" would stand on a line of its own and make a fourth.
  ASSERT_EQ(focus.size(), 3u) << r.out;
  // The doubled backslashes are C++ escapes: the output holds a backslash followed by x0a. The
  // line end and the escape character appear as hex, the zero byte as \0.
  EXPECT_EQ(focus[0], "focus evil\\x0afocus forged");
  EXPECT_EQ(focus[1], "focus nul\\0esc\\x1b[31m");
  EXPECT_EQ(focus[2], "focus caf\xc3\xa9 \\\\ done") << "UTF-8 is kept, a backslash doubled";
  EXPECT_NE(r.out.find("input caf\xc3\xa9 \\\\ done WM_CHAR"), std::string::npos) << r.out;
  // Titles are printed between quotes, so a quote inside one gets a backslash; otherwise the title
  // would seem to end early.
  EXPECT_NE(r.out.find("top-level windows: \"Evil\\x0a\\\"quoted\\\"\"\n"), std::string::npos)
      << r.out;
  // With the library's own trace off, no byte below a blank but the line ends.
  for (char c : r.out) {
    // The cast matters where char is signed: the UTF-8 bytes of the accented letter would be
    // negative there and would count as below 0x20.
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << static_cast<int>(c);
  }
}

TEST(DryRunTest, AnUnknownRoutineIsAnErrorOfTheScript) {
  // A misspelled package function and a word that names a shell command: both
  // end the script with error 43, whatever the environment asks for.
  ScopedEnv ask("REGINA_OPTIONS", "EXT_COMMANDS_AS_FUNCS");
  // One call is an instruction and the other a function in an expression, so both ways of reaching
  // an unknown routine are covered.
  for (const std::string call : {"call VORNA_SELEC_WINDOW 'Editor*'", "x = ls('/')"}) {
    const ProcessResult r = dryrun(kDesktop, kLoad + "say 'before'\n" + call + "\nsay 'after'\n");
    EXPECT_EQ(r.out, "before\n") << call;
    EXPECT_NE(r.exitCode, 0) << call;
    // The script ends with -43, and an exit status keeps the low eight bits: 256 - 43 = 213.
    EXPECT_EQ(r.exitCode, 256 - 43) << call;
    EXPECT_NE(r.err.find("Error 43"), std::string::npos) << call << "\n" << r.err;
  }
}

// A pattern that failed only because a piece took the first of its
// occurrences in a title: the trace says so and names one that matches.
TEST(DryRunTest, TraceNamesThePatternThatWouldMatchALaterOccurrence) {
  // The title holds "Mousepad" twice. In '*Mousepad' the piece settles on the first, in the path,
  // and the text left over after it makes the match fail. " - Mousepad" occurs once, at the very
  // end, so the second pattern fits.
  const char* desktop = R"({ "windows": [
    { "text": "/home/user/Mousepad/notes.txt - Mousepad", "rect": [0, 0, 400, 300] } ] })";
  const ProcessResult traced = dryrun(desktop,
                                      kLoad +
                                          "call VORNA_SELECT_WINDOW '*Mousepad'\n"
                                          "call VORNA_SELECT_WINDOW '* - Mousepad'\n",
                                      {}, {"--trace"});
  EXPECT_EQ(traced.exitCode, 0) << traced.err;
  EXPECT_EQ(linesOf(traced.out, {"call"}),
            (Lines{"call VORNA_LOAD_FUNCS() = 0",
                   "call VORNA_SELECT_WINDOW('*Mousepad') = 1: no visible top-level window "
                   "matches '*Mousepad'; top-level windows: \"/home/user/Mousepad/notes.txt - "
                   "Mousepad\"; `*Mousepad` takes the first 'Mousepad'; `* - Mousepad` matches",
                   "call VORNA_SELECT_WINDOW('* - Mousepad') = 0"}));
}

TEST(DryRunTest, TraceShowsEachCallItsResultAndWhyItFailed) {
  // The order of the calls is part of the test. The first focus fails with 10 because nothing is
  // selected yet, and the calls after 'Editor*' need that selection. VORNA_KEY without arguments
  // raises an error that ends the script, so it comes last among the calls. The call of the label
  // internal must leave no trace line.
  const std::string script = kLoad +
                             "call VORNA_SET_FOCUS '101'\n"
                             "call VORNA_SELECT_WINDOW 'Login*'\n"
                             "call VORNA_SELECT_WINDOW 'Editor*'\n"
                             "call VORNA_SET_FOCUS '101:2'\n"
                             "call VORNA_NOTEBOOK_SET_PAGE '200', 5\n"
                             "call VORNA_NOTEBOOK_SET_INFOPAGE '200', 399\n"
                             "call VORNA_KEY 'ctrl-nothing'\n"
                             "call VORNA_MOUSE '101', 'CLICK3'\n"
                             "call VORNA_MOUSE '101', 'MOVE', , 5\n"
                             "call VORNA_SLEEP -1\n"
                             "call internal\n"
                             "call VORNA_DROP_WINDOW\n"
                             "call VORNA_KEY\n"
                             "say 'not reached'\n"
                             "internal: return\n";
  const ProcessResult traced = dryrun(kDesktop, script, {}, {"--trace"});
  // Error 40 ends the script with -40, seen as 256 - 40 = 216; tracing the call does not swallow
  // the error.
  EXPECT_EQ(traced.exitCode, 256 - 40) << "the last call is still an incorrect call";
  // The title as the desktop shows it: the text, " - " and the titleAtom.
  const std::string editor = "\"Editor - notes.txt - Details\"";
  // The list of controls lacks 302, since page 2 has not been turned to when that call fails. The
  // later list of page windows has it, because the search for 399 went through the pages. An
  // argument left out, as in the MOVE call, shows as an empty place between commas.
  EXPECT_EQ(
      linesOf(traced.out, {"call"}),
      (Lines{
          "call VORNA_LOAD_FUNCS() = 0",
          "call VORNA_SET_FOCUS('101') = 10: no window selected",
          "call VORNA_SELECT_WINDOW('Login*') = 1: no visible top-level window matches "
          "'Login*'; top-level windows: " +
              editor,
          "call VORNA_SELECT_WINDOW('Editor*') = 0",
          "call VORNA_SET_FOCUS('101:2') = 1: no visible control '101:2' in " + editor +
              "; controls: 1, 32771, 101, 102, 200, 301",
          "call VORNA_NOTEBOOK_SET_PAGE('200', '5') = 2: notebook '200' has 3 pages, no page 5",
          "call VORNA_NOTEBOOK_SET_INFOPAGE('200', '399') = 2: no page of notebook '200' has "
          "a window with ID 399; its page windows' IDs: 301, 302, none",
          "call VORNA_KEY('ctrl-nothing') = 2: 'ctrl-nothing' is not a key string",
          "call VORNA_MOUSE('101', 'CLICK3') = 2: unknown action 'CLICK3' (known: MOVE, "
          "CLICK1, DBLCLICK1, CLICK2, DBLCLICK2)",
          "call VORNA_MOUSE('101', 'MOVE', , '5') = 0",
          "call VORNA_SLEEP('-1') = 2: a negative time",
          "call VORNA_DROP_WINDOW() = 0",
          "call VORNA_KEY() = error 40 (incorrect call)",
      }));
  EXPECT_NE(traced.err.find("Error 40"), std::string::npos) << traced.err;

  // Tracing changes nothing else: the same lines without it, in the same order.
  const ProcessResult plain = dryrun(kDesktop, script);
  EXPECT_EQ(plain.exitCode, traced.exitCode);
  Lines rest;
  for (const std::string& line : lines(traced.out)) {
    // Takes out the trace lines by their first word; what remains must equal the untraced output
    // line for line.
    if (line.rfind("call ", 0) != 0) rest.push_back(line);
  }
  EXPECT_EQ(rest, lines(plain.out));
}

TEST(DryRunTest, DialogsTakeTypingTabsAndButtonPresses) {
  // The tab order follows the list of children. "remember" is no tab stop, so tab goes from
  // password to ok, but a click still reaches it. "password" begins with "x", which the test has
  // to delete, and "note" has a text that nobody edits.
  const char* desktop = R"({ "windows": [
    { "name": "login", "text": "Login", "rect": [100, 100, 300, 200], "children": [
      { "name": "prompt", "text": "User:", "rect": [10, 160, 60, 20] },
      { "name": "user", "id": 11, "class": "entry", "rect": [80, 160, 200, 20] },
      { "name": "password", "id": 12, "class": "entry", "text": "x", "rect": [80, 130, 200, 20] },
      { "name": "remember", "id": 13, "class": "button", "tabStop": false, "rect": [80, 100, 80, 20] },
      { "name": "ok", "id": 1, "class": "button", "rect": [80, 10, 80, 30] },
      { "name": "note", "id": 14, "class": "entry", "text": "kept", "rect": [180, 10, 80, 30] } ] } ] })";
  ScopedEnv quiet("VRN_TRACE", "0");
  // The typing takes corrections on purpose: "annx", backspace and "a" give "anna", and the
  // backspace in the password field removes its initial "x" before "Secret 1" is typed. Enter
  // presses the focused button; shift-tab and backtab both step back, from ok to password and then
  // to user.
  const ProcessResult r = dryrun(desktop, kLoad +
                                              "call VORNA_SELECT_WINDOW 'Login'\n"
                                              "call VORNA_SET_FOCUS '11'\n"
                                              "call VORNA_KEY_STRING 'annx'\n"
                                              "call VORNA_KEY 'backspace'\n"
                                              "call VORNA_KEY_STRING 'a'\n"
                                              "call VORNA_KEY 'tab'\n"
                                              "call VORNA_KEY 'backspace'\n"
                                              "call VORNA_KEY_STRING 'Secret 1'\n"
                                              "call VORNA_KEY 'tab'\n"
                                              "call VORNA_KEY 'enter'\n"
                                              "call VORNA_KEY 'shift-tab'\n"
                                              "call VORNA_KEY 'backtab'\n"
                                              "call VORNA_MOUSE '1', 'CLICK1'\n"
                                              "call VORNA_MOUSE '13', 'CLICK1'\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("built msg"), std::string::npos) << "VRN_TRACE=0 silences the key trace";
  // A click gives the button the focus before it is pressed. The text lines come after all events
  // and hold the final contents; "note" is absent because its text did not change.
  EXPECT_EQ(linesOf(r.out, {"focus", "press", "text"}),
            (Lines{"focus login", "focus user", "focus password", "focus ok", "press ok",
                   "focus password", "focus user", "focus ok", "press ok", "focus remember",
                   "press remember", "text user = \"anna\"", "text password = \"Secret 1\""}));
}

TEST(DryRunTest, TheKeyTraceKeepsItsFormWithoutTheSetting) {
  const ProcessResult r = dryrun(kDesktop, kLoad +
                                               "call VORNA_SELECT_WINDOW 'Editor*'\n"
                                               "call VORNA_KEY_STRING 'a'\n");
  EXPECT_NE(r.out.find("built msg c=a 0x61 mp1=0x10101 mp2=0x61\n"), std::string::npos) << r.out;
  // The length is given because the literal contains a zero byte, where a string built from the
  // bare pointer would end. The 38 characters run from "built" through "0x61", the zero byte
  // included.
  EXPECT_NE(r.out.find(std::string("built msg c=\0 0x0 mp1=0x10141 mp2=0x61\n", 38)),
            std::string::npos)
      << "the exhausted call writes its zero byte";
}

TEST(DryRunTest, HelpVersionAndUsageErrors) {
  const ProcessResult help = vrntest::runProcess({VRN_DRYRUN, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // Looks for the essential parts and not the whole text, so the help can be reworded without
  // touching this test.
  for (const char* part :
       {"usage: vrn-dryrun [--trace] DESKTOP.json SCRIPT.rexx [ARG...]", "--trace", "--version",
        "focus NAME", "press NAME", "text NAME", "Exit status"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  const ProcessResult version = vrntest::runProcess({VRN_DRYRUN, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  // regex_match has to cover the entire output, so nothing may stand before or after the one
  // version line.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("vrn-dryrun \\(vrnuser\\) [0-9.]+\n")))
      << version.out;

  const std::string script = writeTempFile("s.rexx", "say 'ran'\n");
  // No operands, one operand too few, an unknown long option and an unknown short one. Where a
  // script is named it exists and would print, so empty output shows that the tool stopped before
  // running it.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"desktop.json"}, {"--frobnicate", "d.json", script}, {"-x", "d.json", script}};
  for (const auto& args : wrong) {
    std::vector<std::string> argv = {VRN_DRYRUN};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = vrntest::runProcess(argv);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    const Lines err = lines(r.err);
    // An ASSERT, since the checks below index both lines.
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0].rfind("vrn-dryrun: ", 0), 0u) << r.err;
    EXPECT_EQ(err[1], "Try 'vrn-dryrun --help'.");
  }
  // After "--" a name that begins with a dash is a file.
  const ProcessResult dashed = vrntest::runProcess({VRN_DRYRUN, "--", "-d.json", script});
  EXPECT_EQ(dashed.exitCode, 2);
  // A usage error also ends with 2, so the status alone proves little; "cannot read" shows that
  // the name was taken as a file and not as an option.
  EXPECT_NE(dashed.err.find("-d.json: cannot read"), std::string::npos) << dashed.err;
}

TEST(DryRunTest, TheExampleGuideRunsAgainstTheExampleDesktop) {
  ScopedEnv quiet("VRN_TRACE", "0");
  // The paths are joined by the compiler from adjacent literals, so VRN_SOURCE_DIR has to be
  // defined as a string literal.
  const ProcessResult r = vrntest::runProcess(
      {VRN_DRYRUN, VRN_SOURCE_DIR "/examples/desktop.json", VRN_SOURCE_DIR "/examples/guide.rexx"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The "guide:" lines are the script's own output, mixed with the effects in the order they
  // happen: "press save" comes before the guide reports the click. Focus and pointer lines are
  // filtered out, so they are not pinned here.
  EXPECT_EQ(linesOf(r.out, {"guide:", "press", "text"}),
            (Lines{"guide: editor selected", "guide: text field has the focus",
                   "guide: fonts page shown", "guide: wrap option focused", "guide: typed yes",
                   "guide: ctrl-s pressed", "press save", "guide: Save button clicked",
                   "guide: help window found", "text body = \"Hello, world\""}));
}

}  // namespace
