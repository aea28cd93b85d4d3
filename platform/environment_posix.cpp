/*
 * Looks variables up with getenv at each call; one set to nothing gives an empty string, not
 * nullopt.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace {

class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const PosixEnvironment environment;
  return environment;
}
