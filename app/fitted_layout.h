#pragma once

#include <functional>
#include <vector>

#include "app/layout.h"

// The main window's controls in pixels at a DPI, each text fitting its control. The table is
// drawn for one font at 96 DPI; at another DPI, or with another font, a text may be wider or
// taller than its twips allow, and a cut label hides what it says. A label grows to its text,
// the controls it would now run into move right or down as far as it grew, and the client
// area grows with them. Front ends measure the text with the font they draw it in.
namespace fitted_layout {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool Intersects(const Rect& other) const {
    return left < other.right() && other.left < right() && top < other.bottom() &&
           other.top < bottom();
  }
  bool operator==(const Rect&) const = default;
};

struct TextSize {
  int width = 0, height = 0;
};

// The size in pixels of a control's text in its font: on one line for wrap_width 0, else
// broken into lines no wider than wrap_width.
using Measure = std::function<TextSize(const layout::Control& control, int wrap_width)>;

struct Fitted {
  std::vector<Rect> rects;  // in the order of layout::kControls
  int client_width = 0, client_height = 0;
};

// The rectangle of each control of layout::kControls and the client size at this DPI.
Fitted Fit(int dpi, const Measure& measure);

// The same for any table and client size, for the tests' own tables.
Fitted Fit(const layout::Control* controls, int count, int client_width, int client_height, int dpi,
           const Measure& measure);

}  // namespace fitted_layout
