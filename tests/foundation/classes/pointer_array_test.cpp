// PointerArray: slot growth and shrinking, the three removal modes, insertion,
// moving and swapping, and ownership of the elements.
#include "vrnuser/foundation/pointer_array.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vrn::PointerArray;
using vrn::PointerArrayMode;

// An element that counts how many of its kind are alive, so that the tests
// see which operations delete and which only move.
struct Tagged {
  static inline int alive = 0;
  Tagged() { ++alive; }
  ~Tagged() { --alive; }
  char tag;
};
using Array = PointerArray<Tagged>;

// The slots below count as letters, '_' for a hole.
std::string contents(const Array& a) {
  std::string s;
  for (uint32_t i = 0; i < a.count(); ++i) s += a.slot(i) != nullptr ? a.slot(i)->tag : '_';
  return s;
}

// Fills slots 0.. with the letters of `layout`; '_' leaves a hole.
void fill(Array& a, const std::string& layout) {
  for (uint32_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '_') a.at(i)->tag = layout[i];
  }
}

class PointerArrayTest : public testing::Test {
 protected:
  void SetUp() override { Tagged::alive = 0; }
  void TearDown() override { EXPECT_EQ(Tagged::alive, 0) << "every element is deleted once"; }
};

TEST_F(PointerArrayTest, GrowsByDoublingFromTen) {
  Array a(0, PointerArrayMode::Ordered);
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.items(), nullptr);
  EXPECT_EQ(a.present(), 0u);

  struct Step {
    uint32_t index, capacity;
  };
  for (const Step& s : {Step{0, 10}, Step{9, 10}, Step{10, 20}, Step{45, 80}, Step{12, 80}}) {
    Tagged* e = a.at(s.index);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(a.at(s.index), e) << "an occupied slot keeps its element";
    EXPECT_EQ(a.capacity(), s.capacity) << "after at(" << s.index << ")";
  }
  EXPECT_EQ(a.count(), 46u);
  EXPECT_EQ(Tagged::alive, 5);

  Array four(4, PointerArrayMode::Ordered);
  ASSERT_NE(four.items(), nullptr);
  EXPECT_EQ(four.capacity(), 4u);
  EXPECT_EQ(four.slot(3), nullptr);
  four.at(4);
  EXPECT_EQ(four.capacity(), 8u) << "growth starts from the capacity at hand";
}

TEST_F(PointerArrayTest, AppendTakesTheSlotAfterTheLastInUse) {
  Array a(0, PointerArrayMode::Ordered);
  fill(a, "XYZ");
  Tagged* e = a.append();
  EXPECT_EQ(a.slot(3), e);
  EXPECT_EQ(a.count(), 4u);
  e->tag = 'W';
  EXPECT_EQ(contents(a), "XYZW");
}

TEST_F(PointerArrayTest, RemovalClosesTheGapAsTheModeSays) {
  struct Case {
    PointerArrayMode mode;
    const char* before;
    uint32_t index;
    const char* after;
    uint32_t present;
  };
  const Case cases[] = {
      {PointerArrayMode::Ordered, "XYZ", 1, "XZ", 2},
      {PointerArrayMode::Ordered, "XYZ", 0, "YZ", 2},
      {PointerArrayMode::Compact, "XYZ", 1, "XZ", 2},
      {PointerArrayMode::Compact, "XYZ", 0, "ZY", 2},
      {static_cast<PointerArrayMode>(7), "XYZ", 0, "ZY", 2},
      {PointerArrayMode::Sparse, "XYZ", 1, "X_Z", 2},
      {PointerArrayMode::Sparse, "X_Z", 2, "X", 1},  // trailing holes go with it
      {PointerArrayMode::Ordered, "X___Z", 4, "X", 1},
      {PointerArrayMode::Ordered, "XYZ", 3, "XYZ", 3},  // at or past count: nothing
      {PointerArrayMode::Sparse, "X_Z", 1, "X_Z", 2},   // a hole: nothing to delete
  };
  for (const Case& c : cases) {
    Array a(0, c.mode);
    fill(a, c.before);
    Tagged* z = a.slot(2);
    a.removeAt(c.index);
    EXPECT_EQ(contents(a), c.after) << c.before << " without " << c.index;
    EXPECT_EQ(a.present(), c.present) << c.before << " without " << c.index;
    EXPECT_EQ(Tagged::alive, static_cast<int>(a.present()));
    if (std::string(c.after) == "ZY") {
      EXPECT_EQ(a.slot(0), z) << "the element moves, not a copy";
    }
  }
}

TEST_F(PointerArrayTest, RemovalShrinksWhileMostlyUnused) {
  struct Case {
    uint32_t initial, highest, keep, capacityBefore, capacityAfter;
  };
  const Case cases[] = {
      {0, 79, 5, 80, 10},    // 80, 40, 20, 10: then 5 <= 10 / 4 fails
      {0, 79, 6, 80, 20},    // 6 <= 20 / 4 fails
      {16, 79, 5, 128, 32},  // 16 < 32 / 2 fails
      {0, 9, 0, 10, 1},      // empty: halves down to one slot
  };
  for (const Case& c : cases) {
    Array a(c.initial, PointerArrayMode::Ordered);
    for (uint32_t i = 0; i < c.keep; ++i) a.at(i)->tag = static_cast<char>('a' + i);
    Tagged* kept = c.keep > 0 ? a.slot(0) : nullptr;
    a.at(c.highest)->tag = '!';
    ASSERT_EQ(a.capacity(), c.capacityBefore);
    a.removeAt(c.highest);
    EXPECT_EQ(a.count(), c.keep);
    EXPECT_EQ(a.capacity(), c.capacityAfter) << "initial " << c.initial << ", keeping " << c.keep;
    EXPECT_EQ(a.slot(0), kept);
    EXPECT_EQ(contents(a), std::string("abcdef").substr(0, c.keep));
  }
}

TEST_F(PointerArrayTest, ClearShrinksBackToTheInitialCapacity) {
  Array none(0, PointerArrayMode::Ordered);
  fill(none, "XYZ");
  none.clear();
  EXPECT_EQ(Tagged::alive, 0);
  EXPECT_EQ(none.capacity(), 0u);
  EXPECT_EQ(none.items(), nullptr);
  EXPECT_EQ(none.count(), 0u);
  none.clear();  // nothing to do
  Tagged* again = none.append();
  EXPECT_EQ(none.slot(0), again) << "usable again";

  Array four(4, PointerArrayMode::Sparse);
  four.at(39)->tag = 'a';
  four.at(2)->tag = 'b';
  ASSERT_EQ(four.capacity(), 64u);
  four.clear();
  EXPECT_EQ(four.capacity(), 4u);
  EXPECT_EQ(four.count(), 0u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(four.slot(i), nullptr);
  EXPECT_EQ(Tagged::alive, 1);  // `none` still holds its new element
}

TEST_F(PointerArrayTest, InsertionShiftsTheOccupiedRun) {
  struct Case {
    PointerArrayMode mode;
    const char* before;
    uint32_t index;
    const char* after;
  };
  const Case cases[] = {
      {PointerArrayMode::Ordered, "XYZ", 1, "X*YZ"},
      {PointerArrayMode::Compact, "XYZ", 0, "*XYZ"},
      {PointerArrayMode::Sparse, "XY_W", 1, "X*YW"},  // the hole absorbs the shift
      {PointerArrayMode::Sparse, "XYZ", 0, "*XYZ"},
      {PointerArrayMode::Ordered, "X_Z", 1, "X*Z"},  // a free slot is simply used
      {PointerArrayMode::Ordered, "XYZ", 3, "XYZ*"},
      {PointerArrayMode::Ordered, "XY", 4, "XY__*"},
  };
  for (const Case& c : cases) {
    Array a(0, c.mode);
    fill(a, c.before);
    Tagged* y = a.slot(1);
    a.insertAt(c.index)->tag = '*';
    EXPECT_EQ(contents(a), c.after) << c.before << " at " << c.index;
    if (c.index < 1 && y != nullptr) {
      EXPECT_EQ(a.slot(2), y) << "elements move, not copies";
    }
  }

  Array full(0, PointerArrayMode::Ordered);
  fill(full, "abcdefghij");
  ASSERT_EQ(full.capacity(), 10u);
  full.insertAt(0)->tag = '*';
  EXPECT_EQ(contents(full), "*abcdefghij");
  EXPECT_EQ(full.capacity(), 20u);
}

TEST_F(PointerArrayTest, MoveTakesOutThenPutsIn) {
  struct Case {
    PointerArrayMode mode;
    const char* before;
    uint32_t from, to;
    const char* after;
  };
  const Case cases[] = {
      {PointerArrayMode::Ordered, "XYZW", 0, 2, "YZXW"},
      {PointerArrayMode::Ordered, "XYZW", 3, 0, "WXYZ"},
      {PointerArrayMode::Ordered, "XYZ", 0, 5, "YZ___X"},
      {PointerArrayMode::Ordered, "XYZ", 1, 2, "XZY"},
      {PointerArrayMode::Compact, "XYZ", 0, 1, "ZXY"},
      {PointerArrayMode::Sparse, "XYZ", 0, 1, "_XYZ"},  // the hole left at 0 stays
      {PointerArrayMode::Sparse, "X_ZW", 3, 1, "XWZ"},
      {PointerArrayMode::Ordered, "XYZ", 3, 0, "XYZ"},  // from past count: nothing
  };
  for (const Case& c : cases) {
    Array a(0, c.mode);
    fill(a, c.before);
    const int before = Tagged::alive;
    a.move(c.from, c.to);
    EXPECT_EQ(contents(a), c.after) << c.before << " " << c.from << "->" << c.to;
    EXPECT_EQ(Tagged::alive, before) << "moving deletes nothing";
  }
}

TEST_F(PointerArrayTest, SwapExchangesSlotsBelowCount) {
  Array a(0, PointerArrayMode::Sparse);
  fill(a, "X_Z");
  a.swap(0, 2);
  EXPECT_EQ(contents(a), "Z_X");
  a.swap(1, 2);
  EXPECT_EQ(contents(a), "ZX_");
  a.swap(0, 3);
  a.swap(3, 0);
  EXPECT_EQ(contents(a), "ZX_");
  EXPECT_EQ(a.count(), 3u);
}

TEST_F(PointerArrayTest, DestructionDeletesEveryElement) {
  {
    Array a(3, PointerArrayMode::Sparse);
    fill(a, "A_C_E");
    a.at(30);
    EXPECT_EQ(Tagged::alive, 4);
  }
  EXPECT_EQ(Tagged::alive, 0);
}

}  // namespace
