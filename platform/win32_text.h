#pragma once

// Conversions between the program's UTF-8 texts and the UTF-16 of the Windows API, for the
// Windows code of the platform layer, the window and the Windows tests.

#include <windows.h>

#include <string>

std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const std::wstring& wide);
std::string ToUtf8(const wchar_t* wide, int length);

// A path as the wide file APIs take it: read by Windows' own path rules (see GetFullPathNameW),
// then given the \\?\ prefix that lifts the MAX_PATH limit. A path that has that prefix already
// is taken as it is; a device path (\\.\) keeps its own prefix. A bare drive "E:" means that
// drive's root.
std::wstring ApiPath(const std::string& path);

// The OS's own message for a Windows error number, without its trailing line end.
std::string WindowsMessage(DWORD error);
