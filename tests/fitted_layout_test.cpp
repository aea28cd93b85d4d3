// The main window's layout with every text fitting its control, measured by a stand-in for a
// font: each character a fixed number of pixels wide, lines a fixed height.
#include "app/fitted_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

namespace {

using fitted_layout::Fit;
using fitted_layout::Fitted;
using fitted_layout::Rect;
using fitted_layout::TextSize;
using layout::Align;
using layout::Control;
using layout::Role;

// Characters of char_width pixels on lines line_height high, broken at the wrap width
// between any two characters.
fitted_layout::Measure FixedFont(int char_width, int line_height) {
  return [=](const Control& control, int wrap_width) {
    const int width = static_cast<int>(std::strlen(control.text)) * char_width;
    if (wrap_width <= 0 || width <= wrap_width) return TextSize{width, line_height};
    const int per_line = std::max(wrap_width / char_width, 1);
    const int lines = (static_cast<int>(std::strlen(control.text)) + per_line - 1) / per_line;
    return TextSize{per_line * char_width, lines * line_height};
  };
}

Rect Designed(const Control& control, int dpi) {
  return Rect{layout::ToPixels(control.left, dpi), layout::ToPixels(control.top, dpi),
              layout::ToPixels(control.width, dpi), layout::ToPixels(control.height, dpi)};
}

// At 96 DPI 15 twips make a pixel. A label of 10 characters with a box below it, a button to
// its right, and a description of 40 characters above a button it overlaps by design.
// clang-format off
constexpr Control kTable[] = {
    {"Label", Role::kStatic, 1, "0123456789", 150, 150, 1500, 300,
     Align::kLeft, false, nullptr, false, nullptr, Role::kDatabaseBox},
    {"Browse", Role::kBrowseDatabase, 2, "...", 1800, 150, 300, 300},
    {"Box", Role::kDatabaseBox, 3, "", 150, 600, 3000, 300},
    {"About", Role::kStatic, 4, "0123456789012345678901234567890123456789", 150, 1050, 3000, 1500,
     Align::kCentre},
    {"Run", Role::kRunNow, 5, "Run", 2250, 2250, 900, 300},
};
// clang-format on
constexpr int kCount = static_cast<int>(std::size(kTable));
constexpr int kClientWidth = 3300, kClientHeight = 2700;  // 220 x 180 px at 96 DPI

TEST(FittedLayoutTest, TextsThatFitLeaveTheDesignAsItIs) {
  // 10 x 8 = 80 px of label in 100 px; 40 x 8 = 320 px of description in 200 px: two lines,
  // 2 x 10 px, above the button 80 px lower. Only the description's empty part over the
  // button goes.
  Fitted fitted = Fit(kTable, kCount, kClientWidth, kClientHeight, 96, FixedFont(8, 10));
  for (int i = 0; i < kCount; ++i) {
    Rect expected = Designed(kTable[i], 96);
    if (i == 3) expected.height = 150 - 70;
    EXPECT_EQ(fitted.rects[i], expected) << kTable[i].name;
  }
  EXPECT_EQ(fitted.client_width, 220);
  EXPECT_EQ(fitted.client_height, 180);
}

TEST(FittedLayoutTest, AWiderLabelGrowsAndPushesItsNeighbourAndTheWindowRight) {
  // 10 x 22 = 220 px of label at 10..230, into the button at 120..140.
  Fitted fitted = Fit(kTable, kCount, kClientWidth, kClientHeight, 96, FixedFont(22, 10));
  EXPECT_EQ(fitted.rects[0].width, 220);
  EXPECT_EQ(fitted.rects[1].left, 230) << "the button moves clear of the text";
  EXPECT_EQ(fitted.rects[2], Designed(kTable[2], 96)) << "the box below stays";
  EXPECT_EQ(fitted.rects[4], Designed(kTable[4], 96)) << "the button below stays";
  // The designed margin of 10 px stays right of the moved button.
  EXPECT_EQ(fitted.client_width, 230 + 20 + 10);
}

TEST(FittedLayoutTest, ATallerDescriptionPushesWhatIsBelowItDownAndTheWindowGrows) {
  // The description's lines only are taller: 320 px in 200 px make 2 lines; of 30 px, 70..130,
  // clear of the button at 150; of 45 px, 70..160, into it.
  auto tall_description = [](int line_height) -> fitted_layout::Measure {
    return [=](const Control& control, int wrap_width) {
      TextSize size = FixedFont(8, 10)(control, wrap_width);
      if (control.align == Align::kCentre) size.height = size.height / 10 * line_height;
      return size;
    };
  };
  Fitted clear = Fit(kTable, kCount, kClientWidth, kClientHeight, 96, tall_description(30));
  EXPECT_EQ(clear.rects[4], Designed(kTable[4], 96));
  Fitted pushed = Fit(kTable, kCount, kClientWidth, kClientHeight, 96, tall_description(45));
  EXPECT_EQ(pushed.rects[3].height, 90) << "it ends where the button now starts";
  EXPECT_EQ(pushed.rects[4].top, 160);
  EXPECT_EQ(pushed.client_height, 160 + 20 + 10);
  EXPECT_EQ(pushed.rects[2], Designed(kTable[2], 96)) << "the box above stays";
}

TEST(FittedLayoutTest, ALabelThatFitsItsTextKeepsItsRightEdge) {
  // Up to the width where the clock would reach the database label's text.
  for (int char_width : {2, 5, 8}) {
    Fitted fitted = Fit(96, FixedFont(char_width, 10));
    const Control* clock = layout::ControlOf(Role::kClockLabel);
    const Rect& rect = fitted.rects[static_cast<size_t>(clock - layout::kControls)];
    const int right = layout::ToPixels(clock->left, 96) + layout::ToPixels(clock->width, 96);
    EXPECT_EQ(rect.right(), right) << char_width;
    EXPECT_EQ(rect.width, static_cast<int>(std::strlen(clock->text)) * char_width) << char_width;
  }
}

TEST(FittedLayoutTest, ALabelEndsWhereTheControlItReachesIntoStarts) {
  // The table's labels reach into the boxes below them, the description into "Run Now"; each
  // ends where the other control starts, still holding its text.
  Fitted fitted = Fit(96, FixedFont(5, 10));
  for (size_t i = 0; i < std::size(layout::kControls); ++i) {
    const Control& control = layout::kControls[i];
    if (control.kind() != layout::Kind::kLabel || control.fits_text) continue;
    const Rect designed = Designed(control, 96);
    const Rect& rect = fitted.rects[i];
    EXPECT_EQ(rect.left, designed.left) << control.name;
    EXPECT_EQ(rect.top, designed.top) << control.name;
    EXPECT_LT(rect.height, designed.height) << control.name << " was designed to reach further";
    const bool wraps = control.align == Align::kCentre;
    EXPECT_GE(rect.height, FixedFont(5, 10)(control, wraps ? rect.width : 0).height)
        << control.name;
  }
}

TEST(FittedLayoutTest, AtEveryDpiNoControlCoversAnotherOrRunsOutOfTheWindow) {
  for (int dpi : {96, 120, 144, 168, 192, 240, 288}) {
    // A font wider and taller than the design's, scaled with the DPI.
    const int char_width = dpi * 7 / 96, line_height = dpi * 14 / 96;
    Fitted fitted = Fit(dpi, FixedFont(char_width, line_height));
    for (size_t i = 0; i < std::size(layout::kControls); ++i) {
      const Control& control = layout::kControls[i];
      const Rect& rect = fitted.rects[i];
      EXPECT_LE(rect.right(), fitted.client_width) << control.name << " at " << dpi;
      EXPECT_LE(rect.bottom(), fitted.client_height) << control.name << " at " << dpi;
      for (size_t j = 0; j < std::size(layout::kControls); ++j)
        EXPECT_FALSE(j != i && rect.Intersects(fitted.rects[j]))
            << control.name << " covers " << layout::kControls[j].name << " at " << dpi;
      if (control.kind() != layout::Kind::kLabel || control.fits_text) continue;
      const bool wraps = control.align == Align::kCentre;
      TextSize text = FixedFont(char_width, line_height)(control, wraps ? rect.width : 0);
      Rect ink{rect.left, rect.top, text.width, text.height};
      for (size_t j = 0; j < std::size(layout::kControls); ++j)
        EXPECT_FALSE(j != i && ink.Intersects(fitted.rects[j]))
            << control.name << " runs into " << layout::kControls[j].name << " at " << dpi;
    }
  }
}

}  // namespace
