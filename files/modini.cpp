#include "files/modini.h"

#include <cstdint>
#include <vector>

#include "files/profile_encoding.h"
#include "platform/text_encoding.h"

namespace {

// One line of the file, and what it says. Offsets are into the file's text.
struct Line {
  enum class Kind { kBlank, kSection, kKey };
  size_t begin = 0;  // offset of the line's first character
  size_t end = 0;    // offset just past its text, before its line end
  size_t next = 0;   // offset of the next line
  Kind kind = Kind::kBlank;
  std::string_view name;   // the section's or the key's, up to a NUL
  std::string_view value;  // quotes, NULs and all
  bool has_value = false;  // a key line with "="
  size_t name_end = 0;     // just past the key's name as spelled, before blanks
  size_t value_begin = 0;  // the text after "=", without the blanks around it
  size_t value_end = 0;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsProfileBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Windows' profile functions keep names as NUL-terminated strings.
std::string_view UpToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

void Classify(Line& line, std::string_view content) {
  std::string_view raw = content.substr(line.begin, line.end - line.begin);
  std::string_view text = Trim(raw);
  if (text.empty()) return;
  auto offset = [&](std::string_view part) {
    return static_cast<size_t>(part.data() - content.data());
  };
  // The header's name runs to the line's last "]", blanks around it ignored; "[main" without
  // one is a key line.
  size_t close = text.rfind(']');
  if (text.front() == '[' && close != std::string_view::npos && close > 0) {
    line.kind = Line::Kind::kSection;
    line.name = UpToNul(Trim(text.substr(1, close - 1)));
    return;
  }
  line.kind = Line::Kind::kKey;
  size_t equals = text.find('=');
  std::string_view name = Trim(text.substr(0, equals));
  line.name = UpToNul(name);
  line.name_end = offset(name) + name.size();
  if (equals != std::string_view::npos) {
    line.has_value = true;
    // An empty value lies after the blanks that follow "=", where a new one would go.
    std::string_view value = Trim(raw.substr(offset(text) - line.begin + equals + 1));
    line.value = value;
    line.value_begin = offset(value);
    line.value_end = line.value_begin + value.size();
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
    Classify(line, content);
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

Failure NotText(const std::string& file) {
  return ProgramFailure("Read settings", {file}, SystemError::kInvalidData, "not a text file");
}

std::string FindValue(std::string_view content, const std::string& section,
                      const std::string& key) {
  std::vector<Line> lines = Parse(content.substr(0, ProfileTextEnd(content)));
  auto span = FindSection(lines, section);
  if (!span) return "";
  auto index = FindKey(lines, *span, key);
  if (!index) return "";
  return std::string(Unquote(lines[*index].value));
}

// The change to content that sets key in section to value.
ProfileEdit SetValue(std::string_view content, const std::string& section, const std::string& key,
                     const std::string& value) {
  // New lines go before the NULs and DOS end-of-file marks that end the text.
  const size_t body_end = ProfileTextEnd(content);
  const std::string_view body = content.substr(0, body_end);

  std::vector<Line> lines = Parse(body);
  const std::string eol = LineEnd(body);
  const std::string stored = StoredValue(value);

  auto span = FindSection(lines, section);
  if (!span) {
    bool ended = body.empty() || body.back() == '\n' || body.back() == '\r';
    return {body_end, body_end,
            (ended ? "" : eol) + "[" + section + "]" + eol + key + "=" + stored + eol};
  }
  if (auto index = FindKey(lines, *span, key)) {
    const Line& line = lines[*index];
    if (line.has_value) return {line.value_begin, line.value_end, stored};
    return {line.name_end, line.name_end, "=" + stored};
  }
  // A new key goes after the section's last non-blank line.
  size_t last = span->header;
  for (size_t i = span->header + 1; i < span->end; ++i)
    if (lines[i].kind != Line::Kind::kBlank) last = i;
  const Line& after = lines[last];
  // The last line of the file may have no line end.
  std::string before = after.next == after.end ? eol : "";
  return {after.next, after.next, before + key + "=" + stored + eol};
}

// The text that content holds once edit is made in it.
std::string Edited(std::string_view content, const ProfileEdit& edit) {
  std::string text(content.substr(0, edit.begin));
  text += edit.insert;
  text += content.substr(edit.end);
  return text;
}

// The file's bytes when it exists; nothing when it does not; raises when it cannot be read.
std::optional<std::string> ReadBytes(const std::string& file, FileSystem& fs) {
  return fs.ReadFile(file, kMaxSettingsBytes);
}

ProfileText Decode(const std::string& file, const std::string& bytes) {
  std::optional<ProfileText> text = DecodeProfile(bytes);
  if (!text) throw NotText(file);
  return *text;
}

}  // namespace

bool HoldsControlCharacter(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  return false;
}

std::string IniValueIn(const std::string& bytes, const std::string& section,
                       const std::string& key) {
  std::optional<ProfileText> text = DecodeProfile(bytes);
  return text ? FindValue(text->text, section, key) : "";
}

std::string WithIniValue(const std::string& bytes, const std::string& section,
                         const std::string& key, const std::string& value,
                         const std::string& file) {
  auto refuse = [&](const std::string& why) {
    return ProgramFailure("Write settings", {file}, SystemError::kInvalidData, why);
  };
  // A line break or a control character in the value would end the line early, plant text of
  // its own choosing in the file or make it unreadable; such a value cannot be stored.
  if (HoldsControlCharacter(value)) throw refuse("the value cannot be stored on one line");
  if (value.size() > kLongestIniValue) throw refuse("the value is longer than any folder path");
  // A file that cannot be parsed is left as it is rather than rewritten around its damage.
  const ProfileText text = Decode(file, bytes);
  const ProfileEdit edit = SetValue(text.text, section, key, value);
  const std::string wanted = Edited(text.text, edit);
  // Control characters that the file's other text holds (NULs of a damaged file, say) could be
  // too many for a file this short: it would read as no text file, every value in it lost.
  if (!IsProfileText(wanted))
    throw refuse(
        "the file holds control characters (NULs or others) that would make up too much of it "
        "with this value, and it would no longer read as text; it is left as it was");
  // Every write is read back before it goes to the disk: what cannot be stored in the file's
  // own encoding so that it reads back as written, the file takes in UTF-16 as a whole, its
  // other lines and all.
  auto reads_back = [&](const std::string& candidate) {
    std::optional<ProfileText> reread = DecodeProfile(candidate);
    return reread && reread->text == wanted;
  };
  std::optional<std::string> edited = EditProfile(bytes, text, edit);
  if (edited && reads_back(*edited)) return *edited;
  std::string whole = Utf16Profile(wanted);
  if (IsValidUtf8(wanted) && reads_back(whole)) return whole;
  throw refuse("\"" + value + "\" holds characters that the file's encoding cannot hold");
}

std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& file, FileSystem& fs) {
  try {
    std::optional<std::string> bytes = ReadBytes(file, fs);
    return bytes ? IniValueIn(*bytes, section, key) : "";
  } catch (const Failure&) {
    return "";
  }
}

std::optional<Failure> IniFileProblem(const std::string& file, FileSystem& fs) {
  return CatchFailure([&] {
    if (std::optional<std::string> bytes = ReadBytes(file, fs)) Decode(file, *bytes);
  });
}

std::optional<Failure> WriteIniValue(const std::string& section, const std::string& key,
                                     const std::string& value, const std::string& file,
                                     FileSystem& fs) {
  return CatchFailure([&] {
    const std::string bytes = ReadBytes(file, fs).value_or("");
    fs.WriteFileAtomically(file, WithIniValue(bytes, section, key, value, file));
  });
}
