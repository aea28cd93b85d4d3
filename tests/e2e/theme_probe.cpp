// Prints what the desktop's theme gives a Qt program started in this environment, for tests
// that must know a theme really took effect: "style NAME", then "window_text #RRGGBB" and
// "window #RRGGBB", the application palette's.
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QPalette palette = QApplication::palette();
  std::printf("style %s\n", qPrintable(QApplication::style()->name()));
  std::printf("window_text %s\n", qPrintable(palette.color(QPalette::WindowText).name()));
  std::printf("window %s\n", qPrintable(palette.color(QPalette::Window).name()));
  return 0;
}
