// Prints the window's layout table in pixels at a DPI (96 unless given), for scripts that
// check the real window against it:
//   client WIDTH HEIGHT
//   colour background RRGGBB / colour browse_face RRGGBB
//   control NAME LEFT TOP WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "app/layout.h"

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
  return 0;
}
