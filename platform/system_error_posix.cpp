#include <cerrno>
#include <cstring>

#include "platform/failure.h"

std::string SystemErrorText(long number) {
  return std::strerror(static_cast<int>(number));
}

long SystemErrorNumber(SystemError error) {
  switch (error) {
    case SystemError::kInvalidData:
      return EINVAL;
    case SystemError::kIo:
      return EIO;
    case SystemError::kAlreadyExists:
      return EEXIST;
    case SystemError::kBusy:
      return EBUSY;
    case SystemError::kNoSpace:
      return ENOSPC;
    case SystemError::kReadOnly:
      return EROFS;
    case SystemError::kNotFound:
      return ENOENT;
    case SystemError::kAccessDenied:
      break;
  }
  return EACCES;
}
