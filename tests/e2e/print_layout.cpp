// Prints the window's layout table in pixels at a DPI (96 unless given), for scripts that
// check the real window against it:
//   client WIDTH HEIGHT
//   colour background RRGGBB / colour browse_face RRGGBB
//   control NAME LEFT TOP WIDTH HEIGHT
//   id NAME ID
//   kind NAME label|box|browse|button
//   accessible NAME WORDS...  (the name a screen reader is given, where the table has one)
//   labels NAME BOX_NAME     (the label that names a box)
//   text NAME WORDS...        (a label's or button's text when the window opens)
#include <cstdio>
#include <cstdlib>

#include "app/layout.h"

namespace {

const char* KindName(layout::Kind kind) {
  switch (kind) {
    case layout::Kind::kLabel:
      return "label";
    case layout::Kind::kTextBox:
      return "box";
    case layout::Kind::kBrowseButton:
      return "browse";
    case layout::Kind::kButton:
      break;
  }
  return "button";
}

}  // namespace

int main(int argc, char** argv) {
  const int dpi = argc > 1 ? std::atoi(argv[1]) : 96;
  auto px = [dpi](int twips) { return layout::ToPixels(twips, dpi); };
  std::printf("client %d %d\n", px(layout::kClientWidth), px(layout::kClientHeight));
  std::printf("colour background %06X\n", layout::kBackgroundRgb);
  std::printf("colour browse_face %06X\n", layout::kBrowseFaceRgb);
  for (const layout::Control& control : layout::kControls)
    std::printf("control %s %d %d %d %d\n", control.name, px(control.left), px(control.top),
                px(control.width), px(control.height));
  for (const layout::Control& control : layout::kControls)
    std::printf("id %s %d\n", control.name, control.id);
  for (const layout::Control& control : layout::kControls) {
    std::printf("kind %s %s\n", control.name, KindName(control.kind()));
    if (control.accessible_name)
      std::printf("accessible %s %s\n", control.name, control.accessible_name);
    if (const layout::Control* box = layout::ControlOf(control.labels))
      std::printf("labels %s %s\n", control.name, box->name);
    if (control.kind() != layout::Kind::kTextBox)
      std::printf("text %s %s\n", control.name, control.text);
  }
  return 0;
}
