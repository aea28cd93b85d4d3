#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/qt/main_window.h"
#include "platform/path.h"

namespace {

// Qt aborts with a long message when it finds no display; say it in one line instead.
bool HasDisplay() {
  if (std::getenv("QT_QPA_PLATFORM")) return true;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "vrk-auto-backup: no display to show the window on (DISPLAY is not set); "
                 "start it from a desktop session\n");
    return 2;
  }
  QApplication app(argc, argv);
  app.setStyle("Fusion");
  SystemClock clock;
  MainWindow window(RealFileSystem(), clock, ProgramFolder());
  window.Start();
  return app.exec();
}
