/*
 * Converts between UTF-8 and the ANSI code page by way of UTF-16, measuring each result with a
 * first call and filling it with a second.
 */
#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/win32_text.h"

std::string CodePageToUtf8(const std::string& bytes) {
  // The API treats a length of 0 as an error, so empty text returns early.
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return ToUtf8(wide);
}

std::optional<std::string> Utf8ToCodePage(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  std::wstring wide = ToWide(utf8);
  BOOL lossy = FALSE;
  // Without this flag Windows may swap in a similar-looking character and not report it through
  // lossy.
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      bytes.data(), n, nullptr, &lossy);
  if (lossy) return std::nullopt;
  return bytes;
}
