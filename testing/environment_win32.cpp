#include <stdlib.h>

#include <string>

#include "scoped_environment.h"

void SetEnvironmentVariableTo(const char* name, const char* value) {
  // An empty value removes the variable; the runtime's copy and the system's change together,
  // so a process started later sees the change.
  std::string assignment = std::string(name) + "=" + (value ? value : "");
  ::_putenv(assignment.c_str());
}
