#include "app/fitted_layout.h"

#include <algorithm>
#include <iterator>

namespace fitted_layout {
namespace {

Rect Designed(const layout::Control& control, int dpi) {
  return Rect{layout::ToPixels(control.left, dpi), layout::ToPixels(control.top, dpi),
              layout::ToPixels(control.width, dpi), layout::ToPixels(control.height, dpi)};
}

// The description wraps at its width; every other label keeps to one line.
bool Wraps(const layout::Control& control) {
  return control.align == layout::Align::kCentre;
}

}  // namespace

Fitted Fit(const layout::Control* controls, int count, int client_width, int client_height, int dpi,
           const Measure& measure) {
  Fitted fitted;
  const int designed_width = layout::ToPixels(client_width, dpi);
  const int designed_height = layout::ToPixels(client_height, dpi);
  int designed_right = 0, designed_bottom = 0;
  for (int i = 0; i < count; ++i) {
    Rect rect = Designed(controls[i], dpi);
    fitted.rects.push_back(rect);
    designed_right = std::max(designed_right, rect.right());
    designed_bottom = std::max(designed_bottom, rect.bottom());
  }

  // Where each label's text is drawn: what must not run into another control. A label that
  // fits its text keeps its right edge and has the designed room to its left, so it pushes
  // nothing.
  struct Ink {
    int index;
    Rect rect;
  };
  std::vector<Ink> inks;
  for (int i = 0; i < count; ++i) {
    const layout::Control& control = controls[i];
    if (control.kind() != layout::Kind::kLabel) continue;
    Rect& rect = fitted.rects[i];
    if (control.fits_text) {
      TextSize text = measure(control, 0);
      const int right = rect.right();
      rect.width = std::max(text.width, 1);
      rect.left = right - rect.width;
      rect.height = std::max(rect.height, text.height);
      continue;
    }
    TextSize text = measure(control, Wraps(control) ? rect.width : 0);
    Rect ink{rect.left, rect.top, Wraps(control) ? rect.width : text.width, text.height};
    rect.width = std::max(rect.width, ink.width);
    rect.height = std::max(rect.height, ink.height);
    inks.push_back({i, ink});
  }

  // A control the text runs into moves away from it, with everything beyond it: down when it
  // starts below the middle of the label, else right. Each move only takes controls further
  // from every text, so the passes end; the bound is for safety.
  for (int pass = 0; pass < 4 * count; ++pass) {
    bool moved = false;
    for (const Ink& ink : inks) {
      const Rect& label = fitted.rects[ink.index];
      for (int i = 0; i < count && !moved; ++i) {
        if (i == ink.index || !ink.rect.Intersects(fitted.rects[i])) continue;
        const Rect hit = fitted.rects[i];
        const bool below = hit.top >= label.top + label.height / 2;
        for (int j = 0; j < count; ++j) {
          if (j == ink.index) continue;
          Rect& other = fitted.rects[j];
          if (below && other.top >= hit.top) other.top += ink.rect.bottom() - hit.top;
          if (!below && other.left >= hit.left && other.top < hit.bottom() &&
              hit.top < other.bottom())
            other.left += ink.rect.right() - hit.left;
        }
        moved = true;
      }
      if (moved) break;
    }
    if (!moved) break;
  }

  // A label's rectangle beyond its text is only background, which it paints over whatever
  // lies under it, as the table's labels reach into the boxes below them: it ends where
  // another control starts.
  for (const Ink& ink : inks) {
    Rect& label = fitted.rects[ink.index];
    for (int i = 0; i < count; ++i) {
      const Rect& other = fitted.rects[i];
      if (i == ink.index || !label.Intersects(other)) continue;
      if (other.top >= ink.rect.bottom())
        label.height = other.top - label.top;
      else if (other.left >= ink.rect.right())
        label.width = other.left - label.left;
    }
  }

  // The client area keeps its designed margins around whatever moved or grew.
  int right = 0, bottom = 0;
  for (const Rect& rect : fitted.rects) {
    right = std::max(right, rect.right());
    bottom = std::max(bottom, rect.bottom());
  }
  fitted.client_width =
      std::max(designed_width, right + std::max(designed_width - designed_right, 0));
  fitted.client_height =
      std::max(designed_height, bottom + std::max(designed_height - designed_bottom, 0));
  return fitted;
}

Fitted Fit(int dpi, const Measure& measure) {
  return Fit(layout::kControls, static_cast<int>(std::size(layout::kControls)),
             layout::kClientWidth, layout::kClientHeight, dpi, measure);
}

}  // namespace fitted_layout
