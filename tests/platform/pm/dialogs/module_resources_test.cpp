// Where a module's resources come from, and WinLoadString over them.
#include "platform/pm/module_resources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/pm/backend.h"
#include "support/process.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop_description.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::pm::moduleResources;
using os2::pm::ResourceSet;
using os2::pm::setModuleResources;

// The error code is the low 16 bits; PM keeps the severity in the high word, so the mask lets the
// value be compared with a bare PMERR_ constant.
uint32_t lastError() { return WinGetLastError(0) & 0xFFFF; }

// The temporary stream is destroyed at the end of the statement, so the text is flushed and closed
// before the next WinLoadString looks at the file.
void write(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

// The program's own resources come from the file VRN_RESOURCES names.
class ProgramResourcesTest : public ::testing::Test {
 protected:
  // Only the name is set up here. No file exists until a test writes one, and the variable must be
  // set before the first load.
  ProgramResourcesTest() {
    file = vrntest::makeTempDir() + "/program.res.json";
    setenv(os2::pm::kProgramResourcesVariable, file.c_str(), 1);
  }
  // The environment variable and the set installed for module 0 both outlive the fixture object,
  // so they are taken back here; otherwise a later test would find this one's resources.
  ~ProgramResourcesTest() override {
    unsetenv(os2::pm::kProgramResourcesVariable);
    setModuleResources(0, nullptr);
  }
  std::string file;
};

struct StringCase {
  const char* name;
  uint32_t id;
  int32_t max;
  int32_t length;      // the answer
  const char* buffer;  // what the buffer then starts with; null: untouched
};

// max counts the terminator. With "Notes" and max 5, four bytes and a NUL are written and the
// answer is 4. String 2 begins G, r, C3, B6: max 4 leaves room for three bytes, which would cut
// the third character in half, so the copy falls back to two.
TEST_F(ProgramResourcesTest, LoadStringCopiesAtMostMaxMinusOneAndATerminator) {
  write(file, R"({"strings": {"1": "Notes", "2": "Gr\u00f6\u00dfe", "3": ""}})");
  const StringCase cases[] = {
      {"max0WritesNothing", 1, 0, 0, nullptr},   {"negativeMaxWritesNothing", 1, -3, 0, nullptr},
      {"max1OnlyTheTerminator", 1, 1, 0, ""},    {"oneShort", 1, 5, 4, "Note"},
      {"exactLength", 1, 6, 5, "Notes"},         {"roomy", 1, 100, 5, "Notes"},
      {"neverHalfACharacter", 2, 4, 2, "Gr"},  // G r \xC3| \xB6
      {"wholeCharacter", 2, 5, 4, "Gr\xC3\xB6"}, {"emptyString", 3, 10, 0, ""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    // The '#' fill makes each byte that the call leaves alone visible, which separates max 0
    // (nothing written) from max 1 (a terminator written), though both answer 0.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(WinLoadString(0, 0, c.id, c.max, buffer), c.length);
    if (c.buffer == nullptr) {
      EXPECT_EQ(buffer[0], '#');
    } else {
      EXPECT_STREQ(buffer, c.buffer);
      EXPECT_EQ(buffer[std::strlen(c.buffer) + 1], '#');  // nothing past the terminator
    }
  }
}

// An empty string also answers 0, so only the last error tells a failure. It is cleared before
// each call so that an old code cannot pass for a new one.
TEST_F(ProgramResourcesTest, MissingStringOrModuleFailsWithResourceNotFound) {
  write(file, R"({"strings": {"1": "Notes"}})");
  char buffer[8] = "keep";
  pm::setLastError(0);
  EXPECT_EQ(WinLoadString(0, 0, 2, sizeof buffer, buffer), 0);
  EXPECT_EQ(lastError(), PMERR_RESOURCE_NOT_FOUND);
  EXPECT_STREQ(buffer, "keep");

  pm::setLastError(0);
  EXPECT_EQ(WinLoadString(0, 77, 1, sizeof buffer, buffer), 0);  // no such module
  EXPECT_EQ(lastError(), PMERR_RESOURCE_NOT_FOUND);

  unlink(file.c_str());  // a program without a resource file has no resources
  pm::setLastError(0);
  // String 1 was in the file that the calls above could read, so a 0 here also shows that a
  // deleted file's strings are dropped. A missing file is silent, unlike a faulty one.
  const auto quiet =
      vrntest::captureOutput([&] { EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 0); });
  EXPECT_EQ(lastError(), PMERR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(ProgramResourcesTest, AChangedFileIsReadAgain) {
  char buffer[32];
  write(file, R"({"strings": {"1": "first"}})");
  EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 5);
  // The second text is longer than the first, so the file's size differs even if both writes fall
  // on the same timestamp.
  write(file, R"({"strings": {"1": "second version"}})");
  EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 14);
  EXPECT_STREQ(buffer, "second version");
}

TEST_F(ProgramResourcesTest, InstalledResourcesStandInForTheFile) {
  write(file, R"({"strings": {"1": "from the file"}})");
  auto installed = std::make_shared<ResourceSet>();
  installed->strings[1] = "installed";
  setModuleResources(0, installed);
  char buffer[32];
  EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 9);
  EXPECT_STREQ(buffer, "installed");
  // Passing null takes the installed set away and lets the file answer again: 13 is the length of
  // "from the file".
  setModuleResources(0, nullptr);
  EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 13);
}

TEST_F(ProgramResourcesTest, ABrokenFileIsReportedOncePerVersion) {
  write(file, R"({"strings": {"1": 1}})");
  char buffer[8];
  // Two loads of the same faulty text must give one line on stderr; the comparison below is with
  // the whole output, so a repeated report would fail it.
  const auto first = vrntest::captureOutput([&] {
    EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 0);
    EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 0);
  });
  // The same line is expected twice: behind "vrnuser: " on stderr, and bare from resourceError.
  const std::string line = file + ": strings.1: expected a string, found an integer";
  EXPECT_EQ(first.err, "vrnuser: " + line + "\n");
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(lastError(), PMERR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(os2::pm::resourceError(0), line);

  write(file, R"({"strings": {"1": "mended"}})");
  EXPECT_EQ(WinLoadString(0, 0, 1, sizeof buffer, buffer), 6);
  // A good load clears the stored message, so resourceError describes the file's present state and
  // not its past.
  EXPECT_EQ(os2::pm::resourceError(0), "");
}

// A desktop description carries the program's resources for a dry run; a
// faulty one is refused with the place of the fault, as every other field is.
TEST_F(ProgramResourcesTest, ADescriptionsResourcesAreTheProgramsWhileItStands) {
  // This test writes no resource file, so string 7 can come only from the description. The
  // returned desktop is held in a variable because its resources count only while it stands.
  auto desktop = os2::sim::buildDesktop(
      R"({"windows": [], "resources": {"strings": {"7": "from the description"}}})");
  ASSERT_NE(desktop, nullptr);
  char buffer[64] = "";
  EXPECT_EQ(WinLoadString(0, 0, 7, sizeof buffer, buffer), 20);
  EXPECT_STREQ(buffer, "from the description");

  try {
    os2::sim::buildDesktop(R"({"resources": {"strings": {"x": "no id"}}})");
    ADD_FAILURE() << "a string without a numeric id was taken";
  } catch (const os2::sim::DescriptionError& e) {
    // rfind with position 0 can match only at the very start, so this asks that the place begins
    // with "resources".
    EXPECT_EQ(e.place.rfind("resources", 0), 0u) << e.place;
  }
}

TEST(ModuleResourcesTest, ALibrarysFileLiesBesideIt) {
  HMODULE own = 0;
  ASSERT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &own), NO_ERROR);
  char name[PATH_MAX];
  ASSERT_EQ(DosQueryModuleName(own, sizeof name, name), NO_ERROR);
  EXPECT_EQ(os2::pm::resourceFileOf(own), std::string(name) + ".res.json");
  EXPECT_EQ(os2::pm::resourceFileOf(77), "");

  // Without the variable, module 0 falls back to the executable's own path plus ".res.json". This
  // test has no fixture, so it clears the variable itself.
  unsetenv(os2::pm::kProgramResourcesVariable);
  char exe[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length n.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(os2::pm::resourceFileOf(0), std::string(exe, n) + ".res.json");
}

}  // namespace
