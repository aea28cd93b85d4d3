/*
 * Looks variables up through the wide Windows API, growing the buffer until the value fits.
 */
#include <windows.h>

#include <vector>

#include "platform/environment.h"
#include "platform/win32_text.h"

namespace {

class Win32Environment : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
    const std::wstring wide_name = ToWide(name);
    // The value may change between the two calls: ask again with the larger size.
    for (DWORD size = 256;;) {
      std::vector<wchar_t> buffer(size);
      // An empty value also returns 0, so an error left by an earlier call could pass for a
      // missing variable.
      SetLastError(ERROR_SUCCESS);
      DWORD got = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
      if (got == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
      // On success got leaves out the terminating null, otherwise it includes it: 300 characters
      // give 301, then 300.
      if (got < size) return ToUtf8(buffer.data(), static_cast<int>(got));
      size = got;
    }
  }
};

}  // namespace

const Environment& ProcessEnvironment() {
  static const Win32Environment environment;
  return environment;
}
