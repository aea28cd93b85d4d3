#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/qt/main_window.h"
#include "app/qt/single_instance.h"
#include "platform/environment.h"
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

  // The settings decide which program this is: a second scheduler for them would make every
  // backup twice. A later start shows the first window. The lock lies beside the settings,
  // whose folder may be the user's own, not made yet.
  ProgramFiles files =
      ProgramFiles::Decide(RealFileSystem(), ProcessEnvironment(), ProgramFolder());
  CatchFailure([&] { files.MakeFolder(RealFileSystem()); });
  MainWindow* shown = nullptr;
  SingleInstance instance(files.folder());
  switch (instance.Take([&shown] {
    if (shown) shown->BringToFront();
  })) {
    case SingleInstance::Claim::kAlreadyRuns: {
      if (instance.AskRunningToShow()) return 0;
      const std::string holder =
          instance.holder().isEmpty() ? "" : " (process " + instance.holder().toStdString() + ")";
      if (instance.AnotherUsers())
        std::fprintf(stderr,
                     "vrk-auto-backup: another user's program runs with the settings in %s%s; "
                     "this start ends\n",
                     files.folder().c_str(), holder.c_str());
      else
        std::fprintf(stderr,
                     "vrk-auto-backup: already running with the settings in %s%s, but its "
                     "window did not answer (%s); this start ends\n",
                     files.folder().c_str(), holder.c_str(), qPrintable(instance.error()));
      return 0;
    }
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
  MainWindow window(RealFileSystem(), clock, files);
  shown = &window;
  window.Start();
  return app.exec();
}
