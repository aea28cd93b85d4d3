#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Kinds of trouble, decided once where a failure is made: from the OS's error number, or by
// the program itself when it detects the trouble (and by tests that make it happen). Callers
// act on the kind; none reads a failure's text or compares its number.
enum class SystemError {
  kInvalidData,  // not what the file should hold
  kIo,           // the device failed
  kAlreadyExists,
  kBusy,  // in use by another program, or changing
  kNoSpace,
  kReadOnly,  // a write-protected medium
  kNotFound,  // also a drive or a network share that is not there
  kAccessDenied,
  kTooLarge,  // larger than the file system can hold
  kOther,     // anything else, and the program's own faults
};

// What a failing operation raises. The error report prints source, number and description;
// the other fields are the parts that description was made of, for the icon and its notices.
struct Failure : std::runtime_error {
  // A failure whose only text is its description: the program's own, or one whose parts are
  // unknown. The kind follows from the number.
  Failure(std::string source, long number, std::string description);

  // A failure of which every part is known.
  Failure(std::string source, long number, std::string description, SystemError kind,
          std::string reason, std::string os_text = {}, std::vector<std::string> paths = {});

  std::string source;  // the operation, or kProgramSource
  long number;         // the OS's error number, or this platform's number for the kind
  std::string description;
  SystemError kind;
  std::string reason;              // the OS's own message, or the program's own words; a few words
  std::string os_text;             // the OS's own message; empty when the program found the trouble
  std::vector<std::string> paths;  // the files and folders the operation concerned
};

// The OS's own message for an error number of this platform (errno, or a Windows error).
std::string SystemErrorText(long number);

// This platform's error number for the kind of trouble (errno, or a Windows error).
long SystemErrorNumber(SystemError error);

// The kind of trouble this platform's error number means; kOther for 0 and unknown numbers.
SystemError KindOfSystemError(long number);

// The source text of failures raised by the program itself rather than by a named operation.
inline constexpr const char kProgramSource[] = "VRK_Auto_Backup";

// An operation on paths that the OS refused with an error number:
// "Operation \"path\": message", with " to \"path\"" for each further path.
Failure OsFailure(const std::string& operation, std::vector<std::string> paths, long number);

// An operation on paths that the program itself found to be in trouble of this kind, in its
// own words: "Operation \"path\": reason", and "; detail" where a detail follows.
Failure ProgramFailure(const std::string& operation, std::vector<std::string> paths,
                       SystemError kind, const std::string& reason, const std::string& detail = {});

// The same failure, with "; more" added to its description; the reason stays as it is.
Failure WithDetail(Failure failure, const std::string& more);

// Runs work and returns the failure it raised, or nothing when it succeeded. Any other standard
// exception becomes a failure of the program itself, so no caller needs a ladder of catches.
// Anything else (a job told to stop, no memory left) passes through.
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
