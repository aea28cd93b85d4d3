// Prints the window's layout table in pixels at a DPI (96 unless given), for scripts that
// check the real window against it; with "restore" after the DPI, the restore window's
// (client, control and kind lines):
//   client WIDTH HEIGHT
//   colour background RRGGBB / colour browse_face RRGGBB
//   control NAME LEFT TOP WIDTH HEIGHT
//   id NAME ID
//   kind NAME label|box|browse|button|list
//   accessible NAME WORDS...  (the name a screen reader is given, where the table has one)
//   labels NAME BOX_NAME     (the label that names a box)
//   text NAME WORDS...        (a label's or button's text when the window opens)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/layout.h"
#include "app/restore_layout.h"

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

const char* KindName(restore_layout::Kind kind) {
  switch (kind) {
    case restore_layout::Kind::kList:
      return "list";
    case restore_layout::Kind::kLabel:
      return "label";
    case restore_layout::Kind::kButton:
      break;
  }
  return "button";
}

void PrintRestoreLayout(int dpi) {
  auto px = [dpi](int twips) { return layout::ToPixels(twips, dpi); };
  std::printf("client %d %d\n", px(restore_layout::kClientWidth),
              px(restore_layout::kClientHeight));
  for (const restore_layout::Control& control : restore_layout::kControls) {
    std::printf("control %s %d %d %d %d\n", control.name, px(control.left), px(control.top),
                px(control.width), px(control.height));
    std::printf("kind %s %s\n", control.name, KindName(control.kind()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int dpi = argc > 1 ? std::atoi(argv[1]) : 96;
  if (argc > 2 && std::strcmp(argv[2], "restore") == 0) {
    PrintRestoreLayout(dpi);
    return 0;
  }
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
