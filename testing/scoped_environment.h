#pragma once

#include <cstdlib>
#include <string>

// Sets the variable for this process and the processes it starts; value nullptr unsets it.
void SetEnvironmentVariableTo(const char* name, const char* value);

// Sets or unsets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    SetEnvironmentVariableTo(name, value);
  }
  ~ScopedEnvironment() { SetEnvironmentVariableTo(name_, had_ ? old_.c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};
