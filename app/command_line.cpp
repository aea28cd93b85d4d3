/*
 * Decides from the arguments alone whether the program starts, prints a text or refuses, and hands
 * the text and exit code back without printing anything itself. ReadCommandLine goes through the
 * arguments in order and returns at the first that settles the matter; toolkit options are stepped
 * over, along with their values. Reaching the end means start.
 */
#include "app/command_line.h"

#include "platform/version.h"

namespace {

std::string Usage(const std::string& program_name) {
  return "Usage: " + program_name +
         " [--help | --version]\n"
         "Keeps a nightly copy of the database file \"database.vrk\" in dated folders under a\n"
         "backup root, and removes the copies that are 14 or more days old. Started without\n"
         "options it shows its window, minimized, and makes the copy every night at 12:01 AM\n"
         "while it runs.\n"
         "\n"
         "  -h, --help     show this help and end\n"
         "      --version  show the version and end\n"
         "\n"
         "The settings (settings.ini) and the error log (errorlog.txt) lie beside the program\n"
         "when it is not installed and its folder can be written, else in the user's own\n"
         "folder for it.\n";
}

// The toolkit option that argument is, as "-name", "--name" or either with "=VALUE"; nullptr
// for none.
const ToolkitOption* FindToolkitOption(const std::string& argument,
                                       const std::vector<ToolkitOption>& options,
                                       bool* value_attached) {
  // A lone "-" is no option, and the length test makes argument[1] below valid.
  if (argument.size() < 2 || argument[0] != '-') return nullptr;
  std::string name = argument.substr(argument[1] == '-' ? 2 : 1);
  size_t equals = name.find('=');
  *value_attached = equals != std::string::npos;
  // "--style=fusion" is compared as "style", with the value noted as attached.
  if (*value_attached) name.resize(equals);
  // An option that takes no value does not match when one is attached, so the caller refuses it as
  // unknown.
  for (const ToolkitOption& option : options)
    if (name == option.name && (option.takes_value || !*value_attached)) return &option;
  return nullptr;
}

CommandLineAction Refusal(const std::string& program_name, const std::string& complaint) {
  return {CommandLineAction::Kind::kRefuse,
          program_name + ": " + complaint + "\nTry '" + program_name + " --help'.\n", 2};
}

}  // namespace

CommandLineAction ReadCommandLine(const std::vector<std::string>& arguments,
                                  const std::string& program_name,
                                  const std::vector<ToolkitOption>& toolkit_options) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The program's own options are tested before the toolkit's, so a toolkit option of the same
    // name cannot hide them. "--help --bogus" prints the usage, while "--bogus --help" is refused,
    // if the toolkit has no such option.
    if (argument == "-h" || argument == "--help")
      return {CommandLineAction::Kind::kPrint, Usage(program_name), 0};
    if (argument == "--version")
      return {CommandLineAction::Kind::kPrint,
              "VRK Auto Backup " + std::string(kVersionText) + "\n", 0};
    bool value_attached = false;
    if (const ToolkitOption* option =
            FindToolkitOption(argument, toolkit_options, &value_attached)) {
      if (option->takes_value && !value_attached) {
        if (i + 1 == arguments.size())
          return Refusal(program_name, "option '" + argument + "' needs a value");
        // The next argument is the value whatever it looks like: after an option that needs one,
        // "--help" is consumed and prints nothing.
        ++i;
      }
      continue;
    }
    // A lone "-" falls through to the refusal below, as a plain argument.
    if (argument.size() > 1 && argument[0] == '-')
      return Refusal(program_name, "unknown option '" + argument + "'");
    return Refusal(program_name, "takes no arguments, but was given '" + argument + "'");
  }
  return {};
}
