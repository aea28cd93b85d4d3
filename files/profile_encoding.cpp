#include "files/profile_encoding.h"

#include <string_view>

#include "platform/text_encoding.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 code units in the given byte order as UTF-8. A lone surrogate becomes U+FFFD; an odd
// last byte is completed by a zero byte, as Windows reads it.
std::string Utf16ToUtf8(std::string_view bytes_in, bool big_endian) {
  std::string padded(bytes_in);
  if (padded.size() % 2 != 0) padded += '\0';
  std::string_view bytes = padded;
  auto unit = [&](size_t i) -> char32_t {
    auto byte = [&](size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(bytes[k]));
    };
    return big_endian ? (byte(i) << 8) | byte(i + 1) : byte(i) | (byte(i + 1) << 8);
  };
  std::string out;
  size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t code = unit(2 * i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units) {
      char32_t low = unit(2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
  }
  return out;
}

// Valid UTF-8 as UTF-16 in the given byte order.
std::string Utf8ToUtf16(std::string_view text, bool big_endian) {
  std::string out;
  auto put = [&](char32_t unit) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::optional<ProfileText> DecodeProfile(const std::string& bytes) {
  std::string_view view = bytes;
  ProfileText result{ProfileEncoding::kCodePage, {}};
  if (view.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    result = {ProfileEncoding::kUtf8Bom, std::string(view.substr(kUtf8Bom.size()))};
  } else if (view.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
    result = {ProfileEncoding::kUtf16Le, Utf16ToUtf8(view.substr(2), false)};
  } else if (view.substr(0, kUtf16BeBom.size()) == kUtf16BeBom) {
    result = {ProfileEncoding::kUtf16Be, Utf16ToUtf8(view.substr(2), true)};
  } else if (IsValidUtf8(view)) {
    result = {ProfileEncoding::kUtf8, bytes};
  } else {
    result = {ProfileEncoding::kCodePage, CodePageToUtf8(bytes)};
  }
  // A file cut short by a power loss is often padded with NULs up to its allocated size.
  std::string& text = result.text;
  size_t end = text.find_last_not_of('\0');
  text.resize(end == std::string::npos ? 0 : end + 1);
  // Binary data almost always holds other control characters; such a file is not parsed, so
  // that no stray byte can cut a path short or make up a key.
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && !IsProfileBlank(c) && !IsLineEnd(c)) return std::nullopt;
  }
  return result;
}

std::string EncodeProfile(const std::string& text, ProfileEncoding encoding) {
  switch (encoding) {
    case ProfileEncoding::kUtf16Le:
      return std::string(kUtf16LeBom) + Utf8ToUtf16(text, false);
    case ProfileEncoding::kUtf16Be:
      return std::string(kUtf16BeBom) + Utf8ToUtf16(text, true);
    case ProfileEncoding::kUtf8Bom:
      return std::string(kUtf8Bom) + text;
    case ProfileEncoding::kCodePage:
    case ProfileEncoding::kUtf8:
      break;
  }
  return Utf8ToCodePage(text).value_or(std::string(kUtf8Bom) + text);
}
