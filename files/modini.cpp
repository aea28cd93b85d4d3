#include "files/modini.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Line {
  size_t begin;  // offset of the line's first character
  size_t end;    // offset just past its text, before CR LF or LF
  size_t next;   // offset of the next line
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t begin = content.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (begin < content.size()) {
    size_t lf = content.find('\n', begin);
    size_t next = lf == std::string_view::npos ? content.size() : lf + 1;
    size_t end = lf == std::string_view::npos ? content.size() : lf;
    if (end > begin && content[end - 1] == '\r') --end;
    lines.push_back({begin, end, next});
    begin = next;
  }
  return lines;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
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

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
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

std::optional<SectionSpan> FindSection(std::string_view content, const std::vector<Line>& lines,
                                       std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = content.substr(lines[i].begin, lines[i].end - lines[i].begin);
    auto name = SectionName(text);
    if (!name || !SameName(*name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() &&
           !SectionName(content.substr(lines[end].begin, lines[end].end - lines[end].begin)))
      ++end;
    return SectionSpan{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(std::string_view content, const std::vector<Line>& lines,
                              SectionSpan span, std::string_view key) {
  for (size_t i = span.header + 1; i < span.end; ++i) {
    auto parsed = ParseKeyLine(content.substr(lines[i].begin, lines[i].end - lines[i].begin));
    if (parsed && SameName(parsed->key, key)) return i;
  }
  return std::nullopt;
}

// A value that would not read back as itself is written in double quotes.
std::string StoredValue(const std::string& value) {
  bool needs_quotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                         Unquote(value).size() != value.size());
  return needs_quotes ? "\"" + value + "\"" : value;
}

// A settings file holds a few short lines; anything larger is not one.
constexpr std::uint64_t kMaxSettingsBytes = 1u << 20;
// No folder path is longer than this on any platform the program runs on.
constexpr size_t kMaxValueLength = 32767;

// Text has no control characters but tabs and line ends. Binary data almost always has
// some; a file with them is not parsed, so a stray NUL can never cut a path short.
bool IsText(std::string_view content) {
  for (unsigned char c : content)
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// The file's text as UTF-8 when it is a settings file that can be parsed; raises otherwise.
// Files with a byte order mark or in valid UTF-8 are read as UTF-8, others in the system's
// code page, in which earlier versions wrote them.
std::optional<std::string> ReadSettings(const std::string& file, FileSystem& fs) {
  std::optional<std::string> content = fs.ReadFile(file, kMaxSettingsBytes);
  if (!content) return content;
  if (!IsText(*content))
    throw Failure("Read settings", SystemErrorNumber(SystemError::kInvalidData),
                  "Read settings \"" + file + "\": not a text file");
  if (content->compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) return content->substr(kUtf8Bom.size());
  if (IsValidUtf8(*content)) return content;
  return CodePageToUtf8(*content);
}

// Text for the file: in the system's code page when every character fits, so that older
// versions can still read it, else UTF-8 marked by a byte order mark.
std::string EncodeSettings(const std::string& text) {
  return Utf8ToCodePage(text).value_or(std::string(kUtf8Bom) + text);
}

}  // namespace

std::string FindIniValue(const std::string& content, const std::string& section,
                         const std::string& key) {
  std::vector<Line> lines = SplitLines(content);
  auto span = FindSection(content, lines, section);
  if (!span) return "";
  auto index = FindKey(content, lines, *span, key);
  if (!index) return "";
  const Line& line = lines[*index];
  auto parsed = ParseKeyLine(std::string_view(content).substr(line.begin, line.end - line.begin));
  std::string_view value = Unquote(parsed->value);
  return value.size() <= kMaxValueLength ? std::string(value) : "";
}

std::string SetIniValue(const std::string& content, const std::string& section,
                        const std::string& key, const std::string& value) {
  std::vector<Line> lines = SplitLines(content);
  bool crlf = content.find("\r\n") != std::string::npos || content.find('\n') == std::string::npos;
  std::string eol = crlf ? "\r\n" : "\n";
  std::string key_line = key + "=" + StoredValue(value);

  auto span = FindSection(content, lines, section);
  if (!span) {
    std::string result = content;
    if (!result.empty() && result.back() != '\n') result += eol;
    return result + "[" + section + "]" + eol + key_line + eol;
  }
  if (auto index = FindKey(content, lines, *span, key)) {
    const Line& line = lines[*index];
    return content.substr(0, line.begin) + key_line + content.substr(line.end);
  }
  // A new key goes after the section's last non-blank line.
  size_t last = span->header;
  for (size_t i = span->header + 1; i < span->end; ++i)
    if (!Trim(std::string_view(content).substr(lines[i].begin, lines[i].end - lines[i].begin))
             .empty())
      last = i;
  const Line& after = lines[last];
  std::string head = content.substr(0, after.next);
  if (after.next == after.end) head += eol;  // the last line of the file had no line end
  return head + key_line + eol + content.substr(after.next);
}

std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& file, FileSystem& fs) {
  try {
    std::optional<std::string> content = ReadSettings(file, fs);
    return content ? FindIniValue(*content, section, key) : "";
  } catch (const Failure&) {
    return "";
  }
}

std::optional<Failure> WriteIniValue(const std::string& section, const std::string& key,
                                     const std::string& value, const std::string& file,
                                     FileSystem& fs) {
  // A line break or NUL in the value would end the line early and plant text of its own
  // choosing in the file; such a value cannot be stored.
  if (!IsText(value) || value.find_first_of("\r\n") != std::string::npos ||
      value.size() > kMaxValueLength)
    return Failure("Write settings", SystemErrorNumber(SystemError::kInvalidData),
                   "Write settings \"" + file + "\": the value cannot be stored on one line");
  return CatchFailure([&] {
    // A file that cannot be parsed is left as it is rather than rewritten around its damage.
    std::optional<std::string> content = ReadSettings(file, fs);
    fs.WriteFileAtomically(file,
                           EncodeSettings(SetIniValue(content.value_or(""), section, key, value)));
  });
}
