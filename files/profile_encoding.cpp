#include "files/profile_encoding.h"

#include <stdexcept>
#include <string_view>

#include "platform/text_encoding.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// How much of a file, and how many control characters in it, tell that it holds no text.
constexpr size_t kSampleCharacters = 512;
constexpr size_t kFewestControlsOfNoText = 8;
constexpr size_t kControlShareOfNoText = 16;  // one in this many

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

bool IsUtf16(ProfileEncoding encoding) {
  return encoding == ProfileEncoding::kUtf16Le || encoding == ProfileEncoding::kUtf16Be;
}

// The bytes as Windows reads them: an odd last byte of UTF-16 completed by a zero byte. The
// reader and the editor both start from these, so that they see the same characters (a high
// surrogate before the odd byte makes one character with it).
std::string Completed(const std::string& bytes, ProfileEncoding encoding) {
  if (IsUtf16(encoding) && bytes.size() % 2 != 0) return bytes + '\0';
  return bytes;
}

ProfileEncoding Detect(std::string_view bytes) {
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) return ProfileEncoding::kUtf8Bom;
  if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) return ProfileEncoding::kUtf16Le;
  if (bytes.substr(0, kUtf16BeBom.size()) == kUtf16BeBom) return ProfileEncoding::kUtf16Be;
  return IsValidUtf8(bytes) ? ProfileEncoding::kUtf8 : ProfileEncoding::kCodePage;
}

// Walks the bytes after the byte order mark in runs, calling on_run(begin, end, text,
// byte_for_byte) with the byte offsets of each run, the UTF-8 text it holds and whether that
// text is the run's bytes themselves, until on_run returns false. The texts together are the
// file's text, so an offset into the text can be found in the bytes. UTF-16 goes one character
// at a time, in bytes of even length (see Completed): a lone surrogate reads as U+FFFD, as
// Windows reads it. In the code page, ASCII goes byte for byte; other characters
// go in runs up to the next byte below 0x40, which is never part of another character in
// Windows' code pages (the trail bytes of double-byte code pages are 0x40 and above).
template <typename OnRun>
void ForEachRun(std::string_view bytes, ProfileEncoding encoding, OnRun on_run) {
  switch (encoding) {
    case ProfileEncoding::kUtf8:
      on_run(0, bytes.size(), bytes, true);
      return;
    case ProfileEncoding::kUtf8Bom:
      on_run(kUtf8Bom.size(), bytes.size(), bytes.substr(kUtf8Bom.size()), true);
      return;
    case ProfileEncoding::kUtf16Le:
    case ProfileEncoding::kUtf16Be: {
      bool big_endian = encoding == ProfileEncoding::kUtf16Be;
      auto unit = [&](size_t i) -> char32_t {
        auto byte = [&](size_t k) -> char32_t { return static_cast<unsigned char>(bytes[k]); };
        return big_endian ? (byte(i) << 8) | byte(i + 1) : byte(i) | (byte(i + 1) << 8);
      };
      std::string text;
      for (size_t i = kUtf16LeBom.size(); i + 1 < bytes.size();) {
        char32_t code = unit(i);
        size_t next = i + 2;
        if (code >= 0xD800 && code <= 0xDBFF && next + 1 < bytes.size() && unit(next) >= 0xDC00 &&
            unit(next) <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (unit(next) - 0xDC00);
          next += 2;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
          code = 0xFFFD;
        }
        text.clear();
        AppendUtf8(text, code);
        if (!on_run(i, next, std::string_view(text), false)) return;
        i = next;
      }
      return;
    }
    case ProfileEncoding::kCodePage:
      for (size_t i = 0; i < bytes.size();) {
        size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
        if (end > i) {
          if (!on_run(i, end, bytes.substr(i, end - i), true)) return;
        } else {
          while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x40) ++end;
          std::string text = CodePageToUtf8(std::string(bytes.substr(i, end - i)));
          if (!on_run(i, end, std::string_view(text), false)) return;
        }
        i = end;
      }
      return;
  }
}

// Where offset at of the text that bytes decode to lies in bytes.
size_t ByteOffset(std::string_view bytes, ProfileEncoding encoding, size_t at) {
  size_t seen = 0;
  std::optional<size_t> found;
  bool inside = false;
  ForEachRun(bytes, encoding, [&](size_t begin, size_t, std::string_view text, bool byte_for_byte) {
    if (at == seen) {
      found = begin;
    } else if (at < seen + text.size()) {
      if (byte_for_byte) found = begin + (at - seen);
      inside = !byte_for_byte;
    }
    seen += text.size();
    return !found && !inside;
  });
  if (!found && !inside && at == seen) found = bytes.size();
  if (!found) throw std::logic_error("settings file: an edit inside a character");
  return *found;
}

// NUL, DEL and the characters below space that are neither blanks nor line ends.
bool IsControl(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u < 0x20 && !IsProfileBlank(c) && !IsLineEnd(c)) || u == 0x7F;
}

std::optional<std::string> Encode(const std::string& insert, ProfileEncoding encoding) {
  switch (encoding) {
    case ProfileEncoding::kUtf16Le:
    case ProfileEncoding::kUtf16Be:
      if (!IsValidUtf8(insert)) return std::nullopt;
      return Utf8ToUtf16(insert, encoding == ProfileEncoding::kUtf16Be);
    case ProfileEncoding::kUtf8Bom:
      return insert;
    case ProfileEncoding::kUtf8:
    case ProfileEncoding::kCodePage:
      break;
  }
  // The code page, which older versions and the profile functions read; UTF-8 without a byte
  // order mark they take for code-page characters. (Where that code page is UTF-8 itself, the
  // two are one.)
  return Utf8ToCodePage(insert);
}

}  // namespace

size_t ProfileTextEnd(std::string_view text) {
  size_t last = text.find_last_not_of(std::string_view("\0\x1A", 2));
  return last == std::string_view::npos ? 0 : last + 1;
}

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

bool IsProfileText(std::string_view text) {
  text = text.substr(0, ProfileTextEnd(text));
  size_t characters = 0, controls = 0;
  for (size_t i = 0; i < text.size() && characters < kSampleCharacters; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    ++characters;
    if (IsControl(text[i])) ++controls;
  }
  return controls < kFewestControlsOfNoText || controls * kControlShareOfNoText < characters;
}

std::optional<ProfileText> DecodeProfile(const std::string& bytes) {
  ProfileText result{Detect(bytes), {}};
  ForEachRun(Completed(bytes, result.encoding), result.encoding,
             [&](size_t, size_t, std::string_view text, bool) {
               result.text += text;
               return true;
             });
  if (!IsProfileText(result.text)) return std::nullopt;
  return result;
}

std::string Utf16Profile(std::string_view text) {
  return std::string(kUtf16LeBom) + Utf8ToUtf16(text, false);
}

std::optional<std::string> EditProfile(const std::string& file_bytes, const ProfileText& decoded,
                                       const ProfileEdit& edit) {
  const std::string bytes = Completed(file_bytes, decoded.encoding);
  size_t begin = ByteOffset(bytes, decoded.encoding, edit.begin);
  size_t end = ByteOffset(bytes, decoded.encoding, edit.end);
  std::optional<std::string> insert = Encode(edit.insert, decoded.encoding);
  if (!insert) return std::nullopt;
  return bytes.substr(0, begin) + *insert + bytes.substr(end);
}
