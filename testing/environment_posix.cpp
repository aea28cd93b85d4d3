/*
 * Writes to this process's environment: setenv replaces an existing value, and a null value unsets
 * the variable.
 */
#include <stdlib.h>

#include "scoped_environment.h"

void SetEnvironmentVariableTo(const char* name, const char* value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}
