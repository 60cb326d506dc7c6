// The chords a playback holds: a modifier that two chords need goes down
// once and up with the last of them, a chord is let go key first and
// modifiers in reverse, and what is still down at the end comes back in
// press order.
#include "platform/pm/pressed_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using os2::pm::PressedKeys;

constexpr uint32_t kShift = 50, kCtrl = 37, kA = 38, kS = 39;
constexpr uint32_t kKeysymA = 'A', kKeysymS = 's';

class PressedKeysTest : public testing::Test {
 protected:
  std::vector<std::string> sent;
  PressedKeys keys{[this](bool button, uint32_t code, bool down) {
    sent.push_back(std::string(down ? "down " : "up ") + (button ? "button " : "") +
                   std::to_string(code));
  }};
  std::vector<std::string> take() { return std::exchange(sent, {}); }
};

using Sent = std::vector<std::string>;

TEST_F(PressedKeysTest, SharedModifiersAreCountedAndChordsUnwindInReverse) {
  keys.press(false, kKeysymA, kA, {kShift});
  keys.press(false, kKeysymS, kS, {kCtrl, kShift});
  EXPECT_EQ(take(), (Sent{"down 50", "down 38", "down 37", "down 39"})) << "Shift goes down once";
  keys.press(false, kKeysymA, kA, {kShift});
  EXPECT_TRUE(take().empty()) << "a chord that is down is not pressed again";
  EXPECT_TRUE(keys.keyDown(kShift));

  EXPECT_TRUE(keys.letGo(false, kKeysymA));
  EXPECT_EQ(take(), (Sent{"up 38"})) << "Shift stays down for the other chord";
  EXPECT_TRUE(keys.keyDown(kShift));
  EXPECT_TRUE(keys.letGo(false, kKeysymS));
  EXPECT_EQ(take(), (Sent{"up 39", "up 50", "up 37"}));
  EXPECT_FALSE(keys.keyDown(kShift));

  EXPECT_FALSE(keys.letGo(false, kKeysymS)) << "not pressed by this playback";
  EXPECT_FALSE(keys.letGo(true, kKeysymA)) << "buttons and keys are apart";
  EXPECT_TRUE(take().empty());
}

TEST_F(PressedKeysTest, WhatIsDownAtTheEndComesBackInPressOrder) {
  keys.press(true, 1, 1, {kCtrl});
  keys.press(false, kKeysymA, kA, {kShift});
  take();
  EXPECT_TRUE(keys.held(true, 1));
  const std::vector<PressedKeys::Pressed> down = keys.takeAll();
  ASSERT_EQ(down.size(), 4u);
  EXPECT_EQ(down[0].code, kCtrl);
  EXPECT_TRUE(down[1].button);
  EXPECT_EQ(down[1].code, 1u);
  EXPECT_EQ(down[2].code, kShift);
  EXPECT_EQ(down[3].code, kA);
  EXPECT_TRUE(take().empty()) << "taken, not sent";
  EXPECT_FALSE(keys.held(true, 1));
  EXPECT_FALSE(keys.keyDown(kA));
  // Afresh: the counts went with it.
  keys.press(false, kKeysymA, kA, {kShift});
  EXPECT_EQ(take(), (Sent{"down 50", "down 38"}));
}

}  // namespace
