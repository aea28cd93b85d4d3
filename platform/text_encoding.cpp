/*
 * Checks UTF-8 and writes it in the system's code page, with escapes for what does not fit. Both
 * public functions walk the text with DecodeAt, which either accepts a whole character or reports
 * 0.
 */
#include "platform/text_encoding.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence at text[i] and its code point; 0 where none starts there.
size_t DecodeAt(std::string_view text, size_t i, unsigned long* code_out) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask drops the length bits of the first byte. "Ж" is D0 96: D0 & 1F is 10, then (10 << 6)
  // | 16 gives 416, all in hex.
  unsigned long code = length == 1 ? c : c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next >> 6) != 0x2) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80, for example, decodes to 0 in two bytes, below the 0x80 that two bytes must reach.
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  *code_out = code;
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  unsigned long code = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = DecodeAt(text, i, &code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Utf8ToCodePageOrEscapes(const std::string& utf8) {
  if (std::optional<std::string> whole = Utf8ToCodePage(utf8)) return *whole;
  std::string bytes;
  for (size_t i = 0; i < utf8.size();) {
    // DecodeAt leaves code alone when it returns 0, so this value reaches the escape.
    unsigned long code = 0xFFFD;  // for a byte that starts no character
    size_t length = DecodeAt(utf8, i, &code);
    std::optional<std::string> held;
    if (length > 0) held = Utf8ToCodePage(utf8.substr(i, length));
    if (held) {
      bytes += *held;
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "<U+%04lX>", code);
      bytes += escape;
    }
    // After a bad byte only that byte is skipped, so a character starting right behind it is still
    // found.
    i += length > 0 ? length : 1;
  }
  return bytes;
}
