#include "app/qt/fixed_look.h"

#include <QPainter>
#include <QStyleOption>

#include "app/layout.h"

namespace fixed_look {
namespace {

// The selected row of the restore window's list: white on navy, as in Windows' classic scheme
// (the theme's or Fusion's lighter blues do not carry white text at 4.5:1).
constexpr unsigned kHighlightRgb = 0x000080;
constexpr unsigned kHighlightedTextRgb = 0xFFFFFF;

// Halfway between the text and the grey: a greyed button's text, still legible.
QColor Greyed() {
  const QColor text = Rgb(layout::kTextRgb), face = Rgb(layout::kBackgroundRgb);
  return QColor((text.red() + face.red()) / 2, (text.green() + face.green()) / 2,
                (text.blue() + face.blue()) / 2);
}

}  // namespace

QColor Rgb(unsigned rgb) {
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QPalette Palette(const QPalette& theme) {
  // Buttons in the window's grey, as a classic Windows dialog has them; the shades of their
  // bevels follow from it.
  QPalette fixed(Rgb(layout::kBackgroundRgb), Rgb(layout::kBackgroundRgb));
  fixed.setColor(QPalette::WindowText, Rgb(layout::kTextRgb));
  fixed.setColor(QPalette::ButtonText, Rgb(layout::kTextRgb));
  fixed.setColor(QPalette::Disabled, QPalette::ButtonText, Greyed());
  fixed.setColor(QPalette::Base, Rgb(layout::kBoxFaceRgb));
  fixed.setColor(QPalette::Text, Rgb(layout::kBoxTextRgb));
  fixed.setColor(QPalette::Highlight, Rgb(kHighlightRgb));
  fixed.setColor(QPalette::HighlightedText, Rgb(kHighlightedTextRgb));
  for (QPalette::ColorRole role : {QPalette::ToolTipBase, QPalette::ToolTipText})
    fixed.setBrush(role, theme.brush(role));
  return fixed;
}

void FocusOutlineStyle::drawControl(ControlElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawControl(element, option, painter, widget);
  if (element != CE_PushButton || !(option->state & State_HasFocus)) return;
  // Inside the button's own frame, which Fusion draws alike for the default button with and
  // without the focus.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(option->palette.color(QPalette::ButtonText), 2));
  painter->setBrush(Qt::NoBrush);
  // A 2 px pen on a rectangle's edge covers the pixel on each side of it: the outline takes the
  // two pixels just inside the frame, which leaves the text of a 17 px "..." button clear.
  painter->drawRect(QRectF(option->rect).adjusted(2, 2, -2, -2));
  painter->restore();
}

}  // namespace fixed_look
