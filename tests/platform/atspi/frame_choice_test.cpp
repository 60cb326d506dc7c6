// Which accessible frame stands for a top-level, from what the frames and
// the window report: a table of desktops as GTK 3, Qt, GTK 4 on X11 and
// Wayland toolkits describe them.
#include "platform/atspi/frame_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vrntest {
namespace {

using os2::atspi::chooseFrame;
using os2::atspi::FrameCandidate;
using os2::atspi::ScreenRect;
using os2::atspi::TopLevelFacts;

struct Case {
  const char* what;
  std::vector<FrameCandidate> frames;
  TopLevelFacts window;
  std::optional<size_t> chosen;  // nullopt: none stands for it
  bool windowRelative;
};

TopLevelFacts x11(const char* title, ScreenRect r) { return TopLevelFacts{42, title, r}; }
TopLevelFacts wayland(const char* title, ScreenRect r, bool placed = true) {
  return TopLevelFacts{42, title, r, placed, true};
}

class FrameChoiceTest : public testing::TestWithParam<Case> {};

TEST_P(FrameChoiceTest, ChoosesAsTheToolkitsReport) {
  const Case& c = GetParam();
  const auto got = chooseFrame(c.frames, c.window);
  ASSERT_EQ(got.has_value(), c.chosen.has_value()) << c.what;
  if (!got) return;
  EXPECT_EQ(got->index, *c.chosen) << c.what;
  EXPECT_EQ(got->windowRelative, c.windowRelative) << c.what;
}

const ScreenRect kWindow{200, 150, 690, 510};

INSTANTIATE_TEST_SUITE_P(
    Desktops, FrameChoiceTest,
    testing::Values(
        // X11, GTK 3 and Qt: screen extents with the decorations around.
        Case{"the frame around the window, decorations included",
             {{"Other", ScreenRect{0, 0, 100, 100}}, {"Doc", ScreenRect{199, 120, 692, 541}}},
             x11("Doc", kWindow),
             1,
             false},
        Case{"the smallest of two that contain it, whatever their names",
             {{"A", ScreenRect{0, 0, 1024, 768}}, {"B", ScreenRect{195, 145, 700, 520}}},
             x11("Doc", kWindow),
             1,
             false},
        Case{"at equal size the one named as the title",
             {{"A", ScreenRect{200, 150, 690, 510}}, {"Doc", ScreenRect{200, 150, 690, 510}}},
             x11("Doc", kWindow),
             1,
             false},
        Case{"a frame beside the window is none of it, whatever its name",
             {{"Doc", ScreenRect{600, 150, 690, 510}}},
             x11("Doc", kWindow),
             std::nullopt,
             false},
        Case{"without extents, the one named as the title",
             {{"Other", std::nullopt}, {"Doc", ScreenRect{0, 0, 0, 0}}},
             x11("Doc", kWindow),
             1,
             false},
        // X11, GTK 4: its frame at 0,0 with the window's size.
        Case{"GTK 4: at the window's origin with its size, named as the title",
             {{"Other", ScreenRect{0, 0, 300, 200}}, {"Doc", ScreenRect{0, 0, 690, 510}}},
             x11("Doc", kWindow),
             1,
             true},
        Case{"GTK 4: a frame at 0,0 of another size is another window",
             {{"Doc", ScreenRect{0, 0, 300, 200}}},
             x11("Doc", kWindow),
             std::nullopt,
             false},
        Case{"GTK 4: at 0,0 with the size but another name is another window",
             {{"Other", ScreenRect{0, 0, 690, 510}}},
             x11("Doc", kWindow),
             std::nullopt,
             false},
        Case{"a window at the screen's origin is found by place, and needs no origin",
             {{"Doc", ScreenRect{0, 0, 690, 510}}},
             x11("Doc", ScreenRect{0, 0, 690, 510}),
             0,
             false},
        // Wayland: every frame counts from its window.
        Case{"Wayland: the title decides, not the place",
             {{"Other", ScreenRect{0, 0, 690, 510}}, {"Doc", ScreenRect{0, 0, 640, 480}}},
             wayland("Doc", kWindow),
             1,
             true},
        Case{"Wayland: between two of the title the one of the window's size",
             {{"Doc", ScreenRect{0, 0, 300, 200}}, {"Doc", ScreenRect{0, 0, 691, 509}}},
             wayland("Doc", kWindow),
             1,
             true},
        Case{"Wayland: a window of unknown place is found by its title all the same",
             {{"Doc", ScreenRect{0, 0, 690, 510}}},
             wayland("Doc", ScreenRect{0, 0, 690, 510}, false),
             0,
             true},
        Case{"Wayland: no frame of the title, none",
             {{"Other", ScreenRect{0, 0, 690, 510}}},
             wayland("Doc", kWindow),
             std::nullopt,
             false},
        Case{"no frames at all", {}, x11("Doc", kWindow), std::nullopt, false}));

}  // namespace
}  // namespace vrntest
