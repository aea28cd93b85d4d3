#include <cstdint>

#include "platform/autostart.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/text_encoding.h"
#include "platform/user_folder.h"

namespace {

constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;

// The user's configuration folder: the one that holds the program's own folder, since that
// is $XDG_CONFIG_HOME/vrk-auto-backup, else ~/.config/vrk-auto-backup.
std::string ConfigHome(const Environment& environment) {
  std::string own = UserFilesFolder(environment);
  size_t cut = own.find_last_of('/');
  return cut == std::string::npos || cut == 0 ? "" : own.substr(0, cut);
}

std::string AutostartFolder(const Environment& environment) {
  std::string config = ConfigHome(environment);
  return config.empty() ? "" : JoinPath(config, "autostart");
}

// One argument of an Exec line, in double quotes: inside them ", `, $ and \ take a backslash,
// and a literal % is written %% since % starts a field code.
std::string QuotedArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

// A string value as the file holds it, and back: backslash, line end, tab and carriage
// return are escaped (\\, \n, \t, \r; \s is a space).
std::string EscapedValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string UnescapedValue(const std::string& value) {
  std::string plain;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      plain += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's':
        plain += ' ';
        break;
      case 'n':
        plain += '\n';
        break;
      case 't':
        plain += '\t';
        break;
      case 'r':
        plain += '\r';
        break;
      case '\\':
        plain += '\\';
        break;
      default:
        plain += '\\', plain += next;
    }
  }
  return plain;
}

// The program an Exec value (string escapes already undone) starts: its first argument, or
// nullopt when the value cannot be read for sure: no argument, a quote left open, an escape
// other than the four allowed in quotes, a character outside quotes that a launcher would take
// as shell syntax, in any argument, or a field code in the program's own name. Quoting is
// undone, and %% is a literal %.
std::optional<std::string> ExecProgram(const std::string& exec) {
  std::optional<std::string> first;
  size_t i = 0;
  while (true) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i == exec.size()) break;
    std::string argument;
    if (exec[i] == '"') {
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;
        if (exec[i] == '"') break;
        if (exec[i] == '\\') {
          if (++i == exec.size() || std::string("\"`$\\").find(exec[i]) == std::string::npos)
            return std::nullopt;
        }
        argument += exec[i];
      }
      ++i;
      if (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') return std::nullopt;
    } else {
      for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
        if (std::string("\"'\\`$").find(exec[i]) != std::string::npos) return std::nullopt;
        argument += exec[i];
      }
    }
    if (!first) first = std::move(argument);
  }
  if (!first) return std::nullopt;
  std::string program;
  for (size_t j = 0; j < first->size(); ++j) {
    if ((*first)[j] == '%') {
      if (j + 1 == first->size() || (*first)[j + 1] != '%') return std::nullopt;
      ++j;
    }
    program += (*first)[j];
  }
  return program;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What an autostart entry does: the program its Exec line starts ("" when it has none that
// can be read), the file its TryExec line needs (nullopt without one), and whether the session
// is told to skip it (Hidden=true is a deleted entry; GNOME's own switch turns an entry off).
struct Entry {
  std::string program;
  std::optional<std::string> try_exec;
  bool skipped = false;

  // Whether the session starts executable from it: an Exec line that starts it, and a
  // TryExec, if any, that names it too (else the entry is skipped, or starts the program only
  // while another file happens to be there).
  bool Starts(const std::string& executable) const {
    return !skipped && program == executable && try_exec.value_or(executable) == executable;
  }
};

std::optional<Entry> ReadEntry(const std::string& path, FileSystem& fs) {
  std::optional<std::string> text;
  if (CatchFailure([&] { text = fs.ReadFile(path, kMaxEntryBytes); }) || !text) return std::nullopt;
  Entry entry;
  bool in_main_group = false;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    size_t equals = line.find('=');
    if (!in_main_group || equals == std::string::npos) continue;
    std::string key = Trimmed(line.substr(0, equals));
    std::string value = UnescapedValue(Trimmed(line.substr(equals + 1)));
    if (key == "Exec") {
      entry.program = ExecProgram(value).value_or("");
    }
    if (key == "TryExec") entry.try_exec = value;
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false"))
      entry.skipped = true;
  }
  return entry;
}

// Why executable cannot be written in an entry that a desktop session would start; empty
// when it can. Entries are UTF-8 text of one line per key, and GLib looks the program up
// before it turns %% into %, so it starts no program whose path holds a %.
std::string Unwritable(const std::string& executable) {
  if (executable.empty() || executable.front() != '/') return "it is not an absolute path";
  if (!IsValidUtf8(executable)) return "it is not valid UTF-8, which a desktop entry must be";
  for (char c : executable) {
    if (c == '%') return "it holds a \"%\", with which GLib's launcher starts no program";
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
      return "it holds a control character";
  }
  return "";
}

std::string EntryText(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=VRK Auto Backup\n"
         "Comment=Keeps a nightly copy of the VRK database\n"
         "Exec=" +
         EscapedValue(QuotedArgument(executable)) +
         "\n"
         "TryExec=" +
         EscapedValue(executable) +
         "\n"
         "Icon=vrk-auto-backup\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::string StartAtLoginEntry(const Environment& environment) {
  std::string folder = AutostartFolder(environment);
  return folder.empty() ? "" : JoinPath(folder, "vrk-auto-backup.desktop");
}

bool StartsAtLogin(const std::string& executable, const Environment& environment, FileSystem& fs) {
  std::string path = StartAtLoginEntry(environment);
  if (path.empty()) return false;
  std::optional<Entry> entry = ReadEntry(path, fs);
  return entry && entry->Starts(executable);
}

std::optional<Failure> SetStartAtLogin(const std::string& executable, bool on,
                                       const Environment& environment, FileSystem& fs) {
  return CatchFailure([&] {
    std::string path = StartAtLoginEntry(environment);
    if (path.empty())
      throw Failure(kProgramSource, SystemErrorNumber(SystemError::kNotFound),
                    "Start at login: the system names no configuration folder");
    if (on) {
      std::string unwritable = Unwritable(executable);
      if (!unwritable.empty())
        throw ProgramFailure("Start at login", {executable}, SystemError::kInvalidData,
                             "the program's path cannot be written in a desktop entry", unwritable);
      fs.MakeFolderPath(AutostartFolder(environment));
      fs.WriteFileAtomically(path, EntryText(executable));
      std::optional<Entry> written = ReadEntry(path, fs);
      if (!written || !written->Starts(executable))
        throw ProgramFailure("Start at login", {path}, SystemError::kInvalidData,
                             "the entry written does not read back as starting the program");
      return;
    }
    std::optional<Entry> entry = ReadEntry(path, fs);
    if (entry && entry->program == executable) fs.RemoveFile(path);
  });
}
