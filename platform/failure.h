#pragma once

#include <exception>
#include <optional>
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

// Kinds of trouble that the program itself detects or that tests make happen; each has this
// platform's own error number, so a report reads as the OS would have put it.
enum class SystemError {
  kInvalidData,  // not what the file should hold
  kIo,           // the device failed
  kAlreadyExists,
  kBusy,  // in use by another program, or changing
  kNoSpace,
  kReadOnly,  // a write-protected medium
  kNotFound,
  kAccessDenied,
};

// This platform's error number for the kind of trouble (errno, or a Windows error).
long SystemErrorNumber(SystemError error);

// The source text of failures raised by the program itself rather than by a named operation.
inline constexpr const char kProgramSource[] = "VRK_Auto_Backup";

// Runs work and returns the failure it raised, or nothing when it succeeded. Any other standard
// exception becomes a failure of the program itself, so no caller needs a ladder of catches.
// Anything else (the program ending inside a yield) passes through.
template <typename Work>
std::optional<Failure> CatchFailure(Work&& work) {
  try {
    work();
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure;
  } catch (const std::exception& error) {
    return Failure(kProgramSource, 0, error.what());
  }
}
