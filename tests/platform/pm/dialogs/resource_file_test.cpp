// Resource files: what a good file gives, and how each kind of fault is
// named (place and what was expected there).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/pm/dialog_template.h"
#include "support/process.h"

namespace {

using namespace os2;
using os2::pm::ControlTemplate;
using os2::pm::DialogTemplate;
using os2::pm::loadResourceFile;
using os2::pm::parseResources;
using os2::pm::ResourceError;
using os2::pm::ResourceSet;

const std::string kExample = std::string(VRN_SOURCE_DIR) + "/examples/dialogs.res.json";

TEST(ResourceFileTest, ExampleGivesItsDialogsAndStrings) {
  ResourceSet set;
  std::string error;
  ASSERT_TRUE(loadResourceFile(kExample, &set, &error)) << error;

  EXPECT_EQ(set.strings.at(1), "Notes");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x9Fe" would
  // be read as one escape, not as 9F and the letter e.
  EXPECT_EQ(set.strings.at(3),
            "Gr\xC3\xB6\xC3\x9F"
            "e");
  ASSERT_EQ(set.dialogs.size(), 2u);

  const DialogTemplate& d = set.dialogs.at(100);
  EXPECT_EQ(d.id, 100);
  EXPECT_EQ(d.title, "Note settings");
  EXPECT_EQ(d.frameFlags, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER);
  EXPECT_EQ(d.style, FS_NOBYTEALIGN | WS_CLIPSIBLINGS | WS_SAVEBITS | WS_VISIBLE);
  // Comparing arrays checks position and size in one step, and a mismatch prints all four numbers.
  EXPECT_EQ((std::array{d.x, d.y, d.cx, d.cy}), (std::array{312, 234, 400, 300}));

  struct Expected {
    const char* className;
    uint16_t id;
    const char* text;
    uint32_t style;
  };
  // The rows stand in the order of the file's controls array, and the loop below compares by
  // index, so a parser that reordered the controls would fail here.
  const Expected expected[] = {
      {WC_STATIC, 10, "Name:", WS_VISIBLE},  // statics are no tab stops
      {WC_ENTRYFIELD, 101, "untitled", WS_VISIBLE | WS_TABSTOP | ES_MARGIN},
      {WC_BUTTON, 102, "Keep a backup", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
      {WC_NOTEBOOK, 200, "", WS_VISIBLE | WS_TABSTOP},
      {WC_BUTTON, 1, "OK", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFAULT},
      {WC_BUTTON, 2, "Cancel", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
  };
  // The sizes must agree before the loop runs, since it indexes expected by the dialog's own
  // count.
  ASSERT_EQ(d.controls.size(), std::size(expected));
  for (size_t i = 0; i < d.controls.size(); ++i) {
    SCOPED_TRACE(i);
    const ControlTemplate& c = d.controls[i];
    EXPECT_EQ(c.className, expected[i].className);
    EXPECT_EQ(c.id, expected[i].id);
    EXPECT_EQ(c.text, expected[i].text);
    EXPECT_EQ(c.style, expected[i].style);
  }
  // Control 3 is the notebook, id 200.
  EXPECT_EQ((std::array{d.controls[3].x, d.controls[3].y, d.controls[3].cx, d.controls[3].cy}),
            (std::array{10, 50, 380, 155}));

  // "visible": false, and the default frame flags.
  const DialogTemplate& about = set.dialogs.at(110);
  EXPECT_EQ(about.style & WS_VISIBLE, 0u);
  EXPECT_EQ(about.frameFlags, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER);
}

// Defaults come first, then the style, then the booleans. 2147483648 is the WS_VISIBLE bit written
// as a number, and "visible": false still removes it. A style list may mix names and numbers, as
// the second control does.
TEST(ResourceFileTest, TheBooleansDecideOverTheStyle) {
  const ResourceSet set = parseResources(R"({"dialogs": {"5": {"rect": [0, 0, 10, 10],
      "style": 2147483648, "visible": false, "frame": 0, "controls": [
    {"class": "entryfield", "rect": [0, 0, 1, 1], "tabStop": false},
    {"class": "static", "rect": [0, 0, 1, 1], "style": ["WS_TABSTOP", 65536]},
    {"class": "#3", "rect": [0, 0, 1, 1], "style": ["WS_VISIBLE"], "visible": false,
     "group": false},
    {"class": "#6", "rect": [-5, -5, 0, 0], "group": true}]}}})");
  const DialogTemplate& d = set.dialogs.at(5);
  EXPECT_EQ(d.style, 0u);  // WS_VISIBLE given, "visible": false wins
  EXPECT_EQ(d.frameFlags, 0u);
  // An entry field is visible and a tab stop unless told otherwise; "tabStop": false takes away
  // the second and leaves the first.
  EXPECT_EQ(d.controls[0].style, WS_VISIBLE);
  // A static gets no tab stop by default, but one named in its style is kept. The number 65536 in
  // the same list supplies WS_GROUP.
  EXPECT_EQ(d.controls[1].style, WS_VISIBLE | WS_TABSTOP | WS_GROUP);
  EXPECT_EQ(d.controls[2].className, WC_BUTTON);  // PM's name: a push button
  // "visible": false removes the WS_VISIBLE that the style names, while the tab stop, which
  // nothing here mentions, stays at a button's default.
  EXPECT_EQ(d.controls[2].style, WS_TABSTOP | BS_PUSHBUTTON);
  EXPECT_EQ(d.controls[3].style, WS_VISIBLE | WS_TABSTOP | WS_GROUP);
  // A position may be negative and a size may be zero; only a negative size is refused. An id that
  // is left out reads as 0.
  EXPECT_EQ(d.controls[3].x, -5);
  EXPECT_EQ(d.controls[3].id, 0);
}

// The name becomes part of the gtest name, so it must be unique and made of letters and digits.
// The place is compared whole, but the message only as far as fault goes, which keeps long lists
// of accepted names out of the table.
struct FaultCase {
  const char* name;
  std::string text;
  std::string place;
  std::string fault;  // the start of the message
};

// Wraps the fields as dialog 100, so each fault inside has a place that starts with "dialogs.100".
// The fields "title": "x" become {"dialogs": {"100": {"title": "x"}}}.
std::string dialog(const std::string& fields) {
  return R"({"dialogs": {"100": {)" + fields + "}}}";
}
// Puts one control into a dialog whose own rect is valid, so that the dialog itself gives no fault
// and the place starts with "dialogs.100.controls[0]".
std::string control(const std::string& fields) {
  return dialog(R"("rect": [0, 0, 9, 9], "controls": [{)" + fields + "}]");
}

class ResourceFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Text that is accepted reaches FAIL and is shown. An exception of another type is not caught here
// and fails the test as well.
TEST_P(ResourceFaultTest, NamesPlaceAndWhatWasExpected) {
  const FaultCase& c = GetParam();
  try {
    parseResources(c.text);
    FAIL() << "accepted: " << c.text;
  } catch (const ResourceError& e) {
    EXPECT_EQ(e.place, c.place);
    EXPECT_EQ(std::string(e.what()).substr(0, c.fault.size()), c.fault) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResourceFaultTest,
    ::testing::Values(
        FaultCase{"Syntax", "{\"strings\": {\n  \"1\": \"a\",\n}}", "3:1", "invalid JSON: "},
        FaultCase{"NotAnObject", "[]", "top level", "expected an object, found an array"},
        FaultCase{"UnknownSection", R"({"menus": {}})", "menus",
                  "unknown field of the resources (known: strings, dialogs)"},
        FaultCase{"FieldTwice", R"({"strings": {"1": "a", "1": "b"}})", "strings.1",
                  "duplicate field"},
        FaultCase{"IdTwiceWrittenTwoWays", R"({"strings": {"7": "a", "07": "b"}})", "strings.7",
                  "string 7 given twice"},
        FaultCase{"DialogTwice",
                  R"({"dialogs": {"9": {"rect": [0,0,1,1]}, "009": {"rect": [0,0,1,1]}}})",
                  "dialogs.9", "dialog 9 given twice"},
        FaultCase{"IdTooLarge", R"({"strings": {"65536": "x"}})", "strings.65536",
                  "expected an ID of decimal digits from 0 to 65535, found \"65536\""},
        FaultCase{"IdNotDecimal", R"({"strings": {"-1": "x"}})", "strings.-1",
                  "expected an ID of decimal digits"},
        FaultCase{"DialogIdZero", R"({"dialogs": {"0": {"rect": [0,0,1,1]}}})", "dialogs.0",
                  "expected an ID of decimal digits from 1 to 65535"},
        FaultCase{"StringNotText", R"({"strings": {"1": 5}})", "strings.1",
                  "expected a string, found an integer"},
        FaultCase{"StringWithNul", R"({"strings": {"1": "a\u0000b"}})", "strings.1",
                  "expected a string without NUL characters"},
        FaultCase{"NumberOutOfRange", R"({"strings": {"1": 1e400}})", "strings.1", "number"},
        FaultCase{"DialogWithoutRect", dialog(R"("title": "x")"), "dialogs.100",
                  "a dialog needs a \"rect\": [x, y, width, height]"},
        FaultCase{"RectOfThree", dialog(R"("rect": [1, 2, 3])"), "dialogs.100.rect",
                  "expected four integers [x, y, width, height], found 3"},
        FaultCase{"NegativeWidth", dialog(R"("rect": [1, 2, -5, 3])"), "dialogs.100.rect[2]",
                  "expected an integer from 0 to 2147483647, found -5"},
        FaultCase{"FractionInRect", dialog(R"("rect": [1.5, 2, 5, 3])"), "dialogs.100.rect[0]",
                  "expected an integer from -2147483648 to 2147483647, found a number with a "
                  "fraction"},
        FaultCase{"UnknownStyleName",
                  dialog(R"("rect": [0,0,1,1], "style": ["WS_VISIBLE", "WS_BOLD"])"),
                  "dialogs.100.style[1]", "expected a style name, found \"WS_BOLD\""},
        FaultCase{"FrameFlagAsStyle", dialog(R"("rect": [0,0,1,1], "style": ["FCF_TITLEBAR"])"),
                  "dialogs.100.style[0]", "expected a style name, found \"FCF_TITLEBAR\""},
        FaultCase{"FrameAsText", dialog(R"("rect": [0,0,1,1], "frame": "FCF_TITLEBAR")"),
                  "dialogs.100.frame",
                  "expected an integer or an array of integers and frame flag names, found a "
                  "string"},
        FaultCase{"StyleTooWide", dialog(R"("rect": [0,0,1,1], "style": 4294967296)"),
                  "dialogs.100.style", "expected an integer from 0 to 4294967295"},
        FaultCase{"UnknownDialogField", dialog(R"("rect": [0,0,1,1], "font": "Helv")"),
                  "dialogs.100.font", "unknown field of a dialog"},
        FaultCase{"ControlsNotArray", dialog(R"("rect": [0,0,1,1], "controls": {})"),
                  "dialogs.100.controls", "expected an array of controls, found an object"},
        FaultCase{"ControlWithoutClass", control(R"("rect": [0,0,1,1])"), "dialogs.100.controls[0]",
                  "a control needs a \"class\""},
        FaultCase{"ControlWithoutRect", control(R"("class": "button")"), "dialogs.100.controls[0]",
                  "a control needs a \"rect\""},
        FaultCase{"UnknownClass", control(R"("class": "listbox", "rect": [0,0,1,1])"),
                  "dialogs.100.controls[0].class", "expected a class: \"static\""},
        FaultCase{"ControlIdTooLarge", control(R"("class": "static", "id": 70000)"),
                  "dialogs.100.controls[0].id", "expected an integer from 0 to 65535, found 70000"},
        FaultCase{"TabStopNotBoolean", control(R"("class": "static", "tabStop": "yes")"),
                  "dialogs.100.controls[0].tabStop", "expected true or false, found a string"},
        FaultCase{"UnknownControlField", control(R"("class": "static", "colour": 1)"),
                  "dialogs.100.controls[0].colour", "unknown field of a control"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceFileTest, FileErrorsNameTheFile) {
  // In the second line the bracket opens at column 14 and the wrong brace stands at column 15,
  // hence the ":2:15:" expected below.
  const std::string syntax = vrntest::writeTempFile("bad.res.json", "{\n  \"strings\": [}\n");
  const std::string fault =
      vrntest::writeTempFile("fault.res.json", R"({"dialogs": {"3": {"rect": [0, 0]}}})");
  std::string error;
  ResourceSet set;
  // This set goes through all four failing loads and is looked at once at the end, so a single
  // load that cleared or half filled it would show.
  set.strings[1] = "kept";

  EXPECT_FALSE(loadResourceFile(syntax, &set, &error));
  // Only the file name and the position are compared: the 6 added to the length covers ":2:15:".
  // The parser's own wording after it is left open.
  EXPECT_EQ(error.substr(0, syntax.size() + 6), syntax + ":2:15:") << error;
  // This text is valid JSON with a faulty field, so the message gives the field's path after the
  // file name instead of a line and column.
  EXPECT_FALSE(loadResourceFile(fault, &set, &error));
  EXPECT_EQ(error, fault +
                       ": dialogs.3.rect: expected four integers [x, y, width, height], "
                       "found 2");
  EXPECT_FALSE(loadResourceFile(syntax + ".missing", &set, &error));
  EXPECT_EQ(error, syntax + ".missing: cannot read: No such file or directory");
  const std::string dir = vrntest::makeTempDir();
  // Linux lets a directory be opened for reading and refuses only the read itself, so a loader
  // that checked just the open would miss this case.
  EXPECT_FALSE(loadResourceFile(dir, &set, &error));
  EXPECT_EQ(error, dir + ": cannot read: Is a directory");
  EXPECT_EQ(set.strings.at(1), "kept");  // nothing of a refused file is used
}

TEST(ResourceFileTest, EmbeddedSetsNameTheirPlace) {
  // A desktop description carries its resources as one member.
  const auto doc = nlohmann::json::parse(R"({"resources": {"dialogs": {"4": {"rect": 1}}}})");
  try {
    // The second argument is put in front of each place, so the fault is named as seen from the
    // enclosing document: "resources.dialogs.4.rect".
    os2::pm::readResources(doc.at("resources"), "resources");
    FAIL();
  } catch (const ResourceError& e) {
    EXPECT_EQ(e.place, "resources.dialogs.4.rect");
  }
  // For good input the prefix has no effect on the result; the string is found under its plain ID.
  const auto good = nlohmann::json::parse(R"({"strings": {"12": "twelve"}})");
  EXPECT_EQ(os2::pm::readResources(good, "resources").strings.at(12), "twelve");
}

}  // namespace
