#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/qt/main_window.h"
#include "app/qt/single_instance.h"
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

  // A second scheduler would make every backup twice: a later start shows the first window.
  MainWindow* shown = nullptr;
  SingleInstance instance(ProgramFolder());
  switch (instance.Take([&shown] {
    if (shown) shown->BringToFront();
  })) {
    case SingleInstance::Claim::kAlreadyRuns:
      if (!instance.AskRunningToShow())
        std::fprintf(stderr,
                     "vrk-auto-backup: already running from this folder, but its window "
                     "did not answer (%s)\n",
                     qPrintable(instance.error()));
      return 0;
    case SingleInstance::Claim::kUnguarded:
      // Better two schedulers than none.
      std::fprintf(stderr,
                   "vrk-auto-backup: cannot tell whether it already runs (%s); "
                   "starting anyway\n",
                   qPrintable(instance.error()));
      break;
    case SingleInstance::Claim::kFirst:
      if (!instance.error().isEmpty())
        std::fprintf(stderr, "vrk-auto-backup: later starts cannot reach this one (%s)\n",
                     qPrintable(instance.error()));
      break;
  }

  SystemClock clock;
  MainWindow window(RealFileSystem(), clock,
                    ProgramFiles::Decide(RealFileSystem(), ProgramFolder()));
  shown = &window;
  window.Start();
  return app.exec();
}
