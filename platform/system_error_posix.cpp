#include <cstring>

#include "platform/failure.h"

std::string SystemErrorText(long number) { return std::strerror(static_cast<int>(number)); }
