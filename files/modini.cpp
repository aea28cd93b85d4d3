#include "files/modini.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "files/profile_encoding.h"

namespace {

// One line of the file, and what it says.
struct Line {
  enum class Kind { kBlank, kSection, kKey };
  size_t begin = 0;  // offset of the line's first character
  size_t end = 0;    // offset just past its text, before its line end
  size_t next = 0;   // offset of the next line
  Kind kind = Kind::kBlank;
  std::string_view name;  // the section's or the key's
  std::string_view value;
  bool has_value = false;  // a key line with "="
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsProfileBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileBlank(text.back())) text.remove_suffix(1);
  return text;
}

void Classify(Line& line, std::string_view text) {
  text = Trim(text);
  if (text.empty()) return;
  // The header's name runs to the line's last "]", blanks around it ignored; "[main" without
  // one is a key line.
  size_t close = text.rfind(']');
  if (text.front() == '[' && close != std::string_view::npos && close > 0) {
    line.kind = Line::Kind::kSection;
    line.name = Trim(text.substr(1, close - 1));
    return;
  }
  line.kind = Line::Kind::kKey;
  size_t equals = text.find('=');
  line.name = Trim(text.substr(0, equals));
  if (equals != std::string_view::npos) {
    line.has_value = true;
    line.value = Trim(text.substr(equals + 1));
  }
}

// Lines end at CR LF, LF or a lone CR.
std::vector<Line> Parse(std::string_view content) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < content.size()) {
    size_t end = content.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = content.size();
    size_t next = end;
    if (next < content.size()) next += content.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    Line line;
    line.begin = begin;
    line.end = end;
    line.next = next;
    Classify(line, content.substr(begin, end - begin));
    lines.push_back(line);
    begin = next;
  }
  return lines;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Where the section's lines lie: the index of its header and one past its last line.
struct SectionSpan {
  size_t header;
  size_t end;
};

// The first section of that name; later ones of the same name are never looked at.
std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::Kind::kSection || !SameName(lines[i].name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() && lines[end].kind != Line::Kind::kSection) ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, SectionSpan span,
                              std::string_view key) {
  for (size_t i = span.header + 1; i < span.end; ++i)
    if (lines[i].kind == Line::Kind::kKey && SameName(lines[i].name, key)) return i;
  return std::nullopt;
}

// A value that would not read back as itself is written in double quotes.
std::string StoredValue(const std::string& value) {
  bool needs_quotes =
      !value.empty() && (IsProfileBlank(value.front()) || IsProfileBlank(value.back()) ||
                         Unquote(value).size() != value.size());
  return needs_quotes ? "\"" + value + "\"" : value;
}

// The line end the file uses already: that of its first line; CR LF in a file without one.
std::string LineEnd(std::string_view content) {
  size_t at = content.find_first_of("\r\n");
  if (at == std::string_view::npos) return "\r\n";
  if (content[at] == '\n') return "\n";
  return content.compare(at, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

// A settings file holds a few short lines; a file this large is no settings file.
constexpr std::uint64_t kMaxSettingsBytes = 64u << 20;
// No folder path is longer than this on any platform the program runs on.
constexpr size_t kMaxValueLength = 32767;

Failure NotText(const std::string& file) {
  return Failure("Read settings", SystemErrorNumber(SystemError::kInvalidData),
                 "Read settings \"" + file + "\": not a text file");
}

// The file's text when it exists and can be parsed; raises when it cannot.
std::optional<ProfileText> ReadSettings(const std::string& file, FileSystem& fs) {
  std::optional<std::string> bytes = fs.ReadFile(file, kMaxSettingsBytes);
  if (!bytes) return std::nullopt;
  std::optional<ProfileText> text = DecodeProfile(*bytes);
  if (!text) throw NotText(file);
  return text;
}

}  // namespace

std::string FindIniValue(const std::string& content, const std::string& section,
                         const std::string& key) {
  std::vector<Line> lines = Parse(content);
  auto span = FindSection(lines, section);
  if (!span) return "";
  auto index = FindKey(lines, *span, key);
  if (!index) return "";
  std::string_view value = Unquote(lines[*index].value);
  return value.size() <= kMaxValueLength ? std::string(value) : "";
}

std::string SetIniValue(const std::string& content, const std::string& section,
                        const std::string& key, const std::string& value) {
  // A DOS end-of-file mark stays at the very end, after the new text.
  size_t body_end = content.find_last_not_of('\x1A');
  body_end = body_end == std::string::npos ? 0 : body_end + 1;
  const std::string body = content.substr(0, body_end);
  const std::string tail = content.substr(body_end);

  std::vector<Line> lines = Parse(body);
  std::string eol = LineEnd(body);
  std::string key_line = key + "=" + StoredValue(value);

  auto span = FindSection(lines, section);
  if (!span) {
    std::string result = body;
    if (!result.empty() && result.back() != '\n' && result.back() != '\r') result += eol;
    return result + "[" + section + "]" + eol + key_line + eol + tail;
  }
  if (auto index = FindKey(lines, *span, key)) {
    const Line& line = lines[*index];
    return body.substr(0, line.begin) + key_line + body.substr(line.end) + tail;
  }
  // A new key goes after the section's last non-blank line.
  size_t last = span->header;
  for (size_t i = span->header + 1; i < span->end; ++i)
    if (lines[i].kind != Line::Kind::kBlank) last = i;
  const Line& after = lines[last];
  std::string head = body.substr(0, after.next);
  if (after.next == after.end) head += eol;  // the last line of the file had no line end
  return head + key_line + eol + body.substr(after.next) + tail;
}

std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& file, FileSystem& fs) {
  try {
    std::optional<ProfileText> content = ReadSettings(file, fs);
    return content ? FindIniValue(content->text, section, key) : "";
  } catch (const Failure&) {
    return "";
  }
}

std::optional<Failure> IniFileProblem(const std::string& file, FileSystem& fs) {
  return CatchFailure([&] { ReadSettings(file, fs); });
}

std::optional<Failure> WriteIniValue(const std::string& section, const std::string& key,
                                     const std::string& value, const std::string& file,
                                     FileSystem& fs) {
  // A line break or a control character in the value would end the line early, plant text of
  // its own choosing in the file or make it unreadable; such a value cannot be stored.
  bool one_line = value.size() <= kMaxValueLength;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') one_line = false;
  if (!one_line)
    return Failure("Write settings", SystemErrorNumber(SystemError::kInvalidData),
                   "Write settings \"" + file + "\": the value cannot be stored on one line");
  return CatchFailure([&] {
    // A file that cannot be parsed is left as it is rather than rewritten around its damage.
    std::optional<ProfileText> content = ReadSettings(file, fs);
    ProfileText text = content.value_or(ProfileText{ProfileEncoding::kCodePage, {}});
    fs.WriteFileAtomically(
        file, EncodeProfile(SetIniValue(text.text, section, key, value), text.encoding));
  });
}
