#include "platform/failure.h"
#include "platform/win32_text.h"

std::string SystemErrorText(long number) { return WindowsMessage(static_cast<DWORD>(number)); }
