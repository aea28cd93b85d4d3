#pragma once

#include <optional>
#include <string>

// The variables of a process's environment. Code that needs one takes it as a parameter, so
// that tests can give their own instead of changing the process's.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; nullopt when it is not set.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
};

// The environment of this process, as it is at the time of each call.
const Environment& ProcessEnvironment();
