#pragma once

#include <QPalette>
#include <QProxyStyle>

// The colours and the focus mark of the windows, which keep their fixed greys whatever the
// desktop's theme: a theme's own text colours would be unreadable on them.
namespace fixed_look {

// The colour of a 0xRRGGBB value of the layout table.
QColor Rgb(unsigned rgb);

// The palette of the main and the restore window, from the theme's: every colour that meets
// the fixed greys, in every colour group (the folder boxes are disabled, yet read); only the
// tooltips stay the theme's, whose own face they are drawn on.
QPalette Palette(const QPalette& theme);

// The application's style with a push button's keyboard focus drawn as a 2 px outline in the
// button's text colour: Fusion draws a focused default button as an unfocused one.
class FocusOutlineStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
};

}  // namespace fixed_look
