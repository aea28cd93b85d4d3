#pragma once

#include <stdexcept>
#include <string>

// What a failing operation raises: where it came from, the OS error number and a description
// that names the operation, the path and the OS's own message. Only the error report reads it.
struct Failure : std::runtime_error {
  Failure(std::string source, long number, std::string description)
      : std::runtime_error(description),
        source(std::move(source)),
        number(number),
        description(std::move(description)) {}

  std::string source;
  long number;
  std::string description;
};

// The OS's own message for an error number of this platform (errno, or a Windows error).
std::string SystemErrorText(long number);

// The source text of failures raised by the program itself rather than by a named operation.
inline constexpr const char kProgramSource[] = "VRK_Auto_Backup";
