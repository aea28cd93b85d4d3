#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/qt/main_window.h"
#include "app/qt/single_instance.h"
#include "app/start_warnings.h"
#include "platform/environment.h"
#include "platform/path.h"

namespace {

// The options QGuiApplication and QApplication read from the command line themselves.
const std::vector<ToolkitOption> kQtOptions = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"display", true},       {"geometry", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},  {"nograb", false},
    {"dograb", false},       {"sync", false},
};

// --help and --version are answered here, before anything needs a display or looks for a
// running program: a terminal without a desktop, or a package script, can ask them.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
  const std::string name = argc > 0 && argv[0] && *argv[0] ? BaseName(argv[0]) : "vrk-auto-backup";
  CommandLineAction action = ReadCommandLine(
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), name, kQtOptions);
  if (action.kind == CommandLineAction::Kind::kStart) return std::nullopt;
  std::FILE* stream = action.kind == CommandLineAction::Kind::kPrint ? stdout : stderr;
  std::fputs(action.text.c_str(), stream);
  // A full disk or a closed pipe is a failure too, not a help shown.
  if (std::fflush(stream) != 0 || std::ferror(stream))
    return action.exit_code ? action.exit_code : 1;
  return action.exit_code;
}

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
  if (std::optional<int> answered = AnswerCommandLine(argc, argv)) return *answered;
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
  auto show = [&shown] {
    if (shown) shown->BringToFront();
  };
  SingleInstance instance(files.folder());
  // A lock that this user's program does not answer for: another user's program holds it
  // (the folder is shared), or one that does not answer. This start runs beside it, and says
  // so: a night's backup is never left to a program this user cannot see.
  auto beside = [&instance] {
    return ProgramFailure("Lock file", {instance.lock_path()}, SystemError::kBusy,
                          "another user's program holds it (" +
                              instance.HolderText().toStdString() + "); this one runs too",
                          "a night's backup may be made twice");
  };
  std::vector<Failure> warnings;
  switch (instance.Take(show)) {
    case SingleInstance::Claim::kAlreadyRuns: {
      if (instance.AskRunningToShow()) return 0;
      if (instance.RunBesideUnanswered(show)) {
        warnings.push_back(beside());
        std::fprintf(stderr, "vrk-auto-backup: %s\n", warnings.back().description.c_str());
        break;
      }
      const std::string holder =
          instance.holder().isEmpty() ? "" : " (process " + instance.holder().toStdString() + ")";
      std::fprintf(stderr,
                   "vrk-auto-backup: already running with the settings in %s%s, but its "
                   "window did not answer (%s); this start ends\n",
                   files.folder().c_str(), holder.c_str(), qPrintable(instance.error()));
      return 0;
    }
    case SingleInstance::Claim::kBesideAnotherUser:
      warnings.push_back(beside());
      std::fprintf(stderr, "vrk-auto-backup: %s\n", warnings.back().description.c_str());
      break;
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
  TellAtStart(window.form(), clock, files, std::move(warnings));
  return app.exec();
}
