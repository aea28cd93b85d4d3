#pragma once

#include <string>
#include <vector>

// An option that the window toolkit reads from the same command line (Qt's -style, -platform
// ...): accepted and left to the toolkit. takes_value: it takes the next argument, or
// "=VALUE", as its value.
struct ToolkitOption {
  const char* name;  // without its leading "-"
  bool takes_value;
};

// What the arguments ask for: to start the program, or to print a text and end with a code.
struct CommandLineAction {
  enum class Kind {
    kStart,
    kPrint,   // text goes to standard output; ends with exit_code 0
    kRefuse,  // text goes to standard error; ends with exit_code 2
  };
  Kind kind = Kind::kStart;
  std::string text;
  int exit_code = 0;
};

// Reads arguments (without the program's own path, argv[0]): "-h" or "--help" prints the
// usage, "--version" the version; an option of toolkit_options, in either -name or --name
// form, is accepted; anything else, an option or not, is refused with a line that says so.
// The first argument that decides (help, version or a refusal) wins. program_name is the
// name the usage shows the program started by.
CommandLineAction ReadCommandLine(const std::vector<std::string>& arguments,
                                  const std::string& program_name,
                                  const std::vector<ToolkitOption>& toolkit_options = {});
