/*
 * Checks colour-string parsing through ColorFromString and ParseColourPart, and checks the table's
 * start value, its updates and the length limit of its text.
 */
#include "platform/console/colour.h"

#include <gtest/gtest.h>

#include "platform/console/console.h"

namespace platform::console {
namespace {

TEST(ColourString, Parts) {
  struct {
    const char* text;
    int want;
  } cases[] = {
      {"W/N", 7},    {"N/W", 112},  {"W+/R", 79},  {"W+/B", 31},   {"N/N", 0},
      {"w+/r", 79},  {"GR+/B", 30}, {"RB", 5},     {"W/N+", 15},   {"W*/B", 0x97},
      {"R/G/", 2},   {"15/1", 31},  {"I", 0x70},   {"BG/R,W/N", 0x43},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ColorFromString(c.text), c.want);
  }
  // Parts in which nothing counts give nullopt here, while ColorFromString turns the same parts
  // into 0.
  EXPECT_EQ(ParseColourPart(""), std::nullopt);
  EXPECT_EQ(ParseColourPart("?!"), std::nullopt);
}

TEST(ColourTable, StartValueAndText) {
  ColourTable t;
  EXPECT_EQ(t.Text(), "W/N,N/W,N/N,N/N,N/W");
  ASSERT_EQ(t.size(), 5u);
  const int want[] = {7, 112, 0, 0, 112};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t.entry(i), want[i]);

  // A single part sets only entry 0; the other four keep their start values.
  t.Set("W+/R");
  EXPECT_EQ(t.Text(), "W+/R,N/W,N/N,N/N,N/W");
  t.Set(",GR/B*,,,,B/W");  // empty parts leave their entries; a sixth part adds one
  EXPECT_EQ(t.Text(), "W+/R,GR/B*,N/N,N/N,N/W,B/W");
}

TEST(ColourTable, TextStopsOnceLongerThanFiftyFive) {
  ColourTable t;
  std::string many;
  // Twelve entries, more than the text limit lets Text write back.
  for (int i = 0; i < 12; ++i) many += i ? ",W+/W*" : "W+/W*";
  t.Set(many);
  // Entries of five characters: the tenth takes the text to 59, and it stops.
  std::string want;
  for (int i = 0; i < 10; ++i) want += i ? ",W+/W*" : "W+/W*";
  EXPECT_EQ(t.Text(), want);
}

}  // namespace
}  // namespace platform::console
