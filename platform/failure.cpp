/*
 * Builds failures so that the text, kind and number of each agree. OsFailure derives the kind from
 * the number, ProgramFailure the number from the kind, and both compose their text in Describe.
 */
#include "platform/failure.h"

namespace {

// Paths "a" and "b" give: Rename file "a" to "b": reason. Without paths, the reason follows the
// operation directly.
std::string Describe(const std::string& operation, const std::vector<std::string>& paths,
                     const std::string& reason) {
  std::string text = operation;
  for (size_t i = 0; i < paths.size(); ++i) text += (i == 0 ? " \"" : " to \"") + paths[i] + "\"";
  return text + ": " + reason;
}

}  // namespace

// The description doubles as the reason; os_text and paths stay empty.
Failure::Failure(std::string source, long number, std::string description)
    : Failure(source, number, description, KindOfSystemError(number), description) {}

// The base class is initialized first and copies description for what(), before the member moves
// from it.
Failure::Failure(std::string source, long number, std::string description, SystemError kind,
                 std::string reason, std::string os_text, std::vector<std::string> paths)
    : std::runtime_error(description),
      source(std::move(source)),
      number(number),
      description(std::move(description)),
      kind(kind),
      reason(std::move(reason)),
      os_text(std::move(os_text)),
      paths(std::move(paths)) {}

Failure OsFailure(const std::string& operation, std::vector<std::string> paths, long number) {
  std::string text = SystemErrorText(number);
  // Composed before paths is moved into the failure below.
  std::string description = Describe(operation, paths, text);
  return Failure(operation, number, std::move(description), KindOfSystemError(number), text, text,
                 std::move(paths));
}

Failure ProgramFailure(const std::string& operation, std::vector<std::string> paths,
                       SystemError kind, const std::string& reason, const std::string& detail) {
  std::string description = Describe(operation, paths, reason);
  if (!detail.empty()) description += "; " + detail;
  return Failure(operation, SystemErrorNumber(kind), std::move(description), kind, reason, {},
                 std::move(paths));
}

Failure WithDetail(Failure failure, const std::string& more) {
  // Built anew because what() keeps the text given at construction; changing description alone
  // would leave the two different.
  Failure added(failure.source, failure.number, failure.description + "; " + more, failure.kind,
                failure.reason, failure.os_text, failure.paths);
  return added;
}
