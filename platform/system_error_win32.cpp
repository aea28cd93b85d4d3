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
    case SystemError::kAccessDenied:
      break;
  }
  return ERROR_ACCESS_DENIED;
}
