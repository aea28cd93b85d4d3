/*
 * Translates between Windows error codes and the program's SystemError kinds, and fetches the
 * system's message for a code. Both directions must agree on the code that stands for a kind:
 * ERROR_DISK_FULL becomes kNoSpace and kNoSpace becomes ERROR_DISK_FULL. Codes that merely fold
 * into a kind, such as ERROR_HANDLE_DISK_FULL, do not survive the round trip.
 */
#include "platform/failure.h"
#include "platform/win32_text.h"

std::string SystemErrorText(long number) {
  return WindowsMessage(static_cast<DWORD>(number));
}

long SystemErrorNumber(SystemError error) {
  switch (error) {
    case SystemError::kInvalidData:
      return ERROR_INVALID_DATA;
    case SystemError::kIo:
      return ERROR_IO_DEVICE;
    case SystemError::kAlreadyExists:
      return ERROR_FILE_EXISTS;
    case SystemError::kBusy:
      return ERROR_SHARING_VIOLATION;
    case SystemError::kNoSpace:
      return ERROR_DISK_FULL;
    case SystemError::kReadOnly:
      return ERROR_WRITE_PROTECT;
    case SystemError::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case SystemError::kTooLarge:
      return ERROR_FILE_TOO_LARGE;
    case SystemError::kOther:
    case SystemError::kAccessDenied:
      break;
  }
  // kOther ends here as well, so turning it into a number and back yields kAccessDenied.
  return ERROR_ACCESS_DENIED;
}

SystemError KindOfSystemError(long number) {
  switch (number) {
    case ERROR_INVALID_DATA:
      return SystemError::kInvalidData;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
      return SystemError::kIo;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return SystemError::kAlreadyExists;
    // A file opened without sharing and a locked byte range give different codes, but both mean
    // another handle is in the way.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return SystemError::kBusy;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return SystemError::kNoSpace;
    case ERROR_WRITE_PROTECT:
      return SystemError::kReadOnly;
    // Besides a missing file or folder, this takes in drives and network places that cannot be
    // reached at the moment.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DEV_NOT_EXIST:
      return SystemError::kNotFound;
    case ERROR_ACCESS_DENIED:
      return SystemError::kAccessDenied;
    case ERROR_FILE_TOO_LARGE:
      return SystemError::kTooLarge;
    default:
      return SystemError::kOther;
  }
}
