/*
 * Translates between errno values and the program's SystemError kinds, and turns a number into the
 * system's text. The two switches are not inverses: several numbers fold into one kind, and a kind
 * gives back one number that stands for it.
 */
#include <cerrno>
#include <cstring>

#include "platform/failure.h"

std::string SystemErrorText(long number) {
  // strerror may share one buffer between threads; the window's and the backups' both ask.
  char buffer[256];
  // This is the GNU strerror_r, which returns the text's address and may leave buffer unused, so
  // the result is what gets copied.
  return strerror_r(static_cast<int>(number), buffer, sizeof buffer);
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
    case SystemError::kTooLarge:
      return EFBIG;
    case SystemError::kOther:
    case SystemError::kAccessDenied:
      break;
  }
  // kOther has no number of its own and shares EACCES, so it comes back from KindOfSystemError as
  // kAccessDenied.
  return EACCES;
}

SystemError KindOfSystemError(long number) {
  switch (number) {
    case EINVAL:
      return SystemError::kInvalidData;
    case EIO:
      return SystemError::kIo;
    case EEXIST:
    case ENOTEMPTY:
      return SystemError::kAlreadyExists;
    case EBUSY:  // POSIX files have no sharing modes: the one number that says "in use"
      return SystemError::kBusy;
    case ENOSPC:
    case EDQUOT:
      return SystemError::kNoSpace;
    case EROFS:
      return SystemError::kReadOnly;
    // A path component that is no folder, or a device that is gone, counts as missing too.
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return SystemError::kNotFound;
    case EACCES:
    case EPERM:
      return SystemError::kAccessDenied;
    case EFBIG:
      return SystemError::kTooLarge;
    default:
      return SystemError::kOther;
  }
}
