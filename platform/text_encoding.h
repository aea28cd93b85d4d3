#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program's texts are UTF-8. Files that older versions wrote on Windows are in the
// system's single-byte ("ANSI") code page; on other systems that code page is UTF-8 itself.

// Bytes in the system's code page as UTF-8.
std::string CodePageToUtf8(const std::string& bytes);

// UTF-8 text in the system's code page, or std::nullopt when a character has no place in it.
std::optional<std::string> Utf8ToCodePage(const std::string& utf8);

// UTF-8 text in the system's code page, each character that has no place in it written as its
// code point, "<U+0416>" for "Ж": still readable, and never taken for part of a path, since
// Windows names cannot hold "<" or ">". A byte that starts no character is "<U+FFFD>".
std::string Utf8ToCodePageOrEscapes(const std::string& utf8);

bool IsValidUtf8(std::string_view text);
