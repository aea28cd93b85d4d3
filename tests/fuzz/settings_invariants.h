#pragma once

// What every write of a settings file keeps, whatever the file held before: checked by the
// fuzzer on the inputs it makes up, and by the engine tests on the inputs kept in corpus/.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/modini.h"
#include "files/profile_encoding.h"
#include "platform/failure.h"
#include "platform/text_encoding.h"

namespace settings_invariants {

struct Name {
  std::string section;
  std::string key;
};

// The write an input asks for: its first byte picks the section, the key and the value, the
// rest is the file.
struct Write {
  Name name;
  std::string value;
  std::string file;
};

inline Write Decompose(std::string_view input) {
  static const char* const kKeys[8] = {
      "backuplocation", "databaselocation", "x", "name", "BackupLocation", "k", "checkedlast", "a"};
  static const std::string kValues[16] = {
      "new",
      "",
      "/srv/backups",
      " lead",
      "trail ",
      "\"q\"",
      "'x'",
      "a;b=c",
      "C:\\Caf\xC3\xA9",
      "C:\\\xE5\xA4\x87\xE4\xBB\xBD",
      "x \xF0\x9F\x98\x80",
      "a\tb",
      "/" + std::string(300, 'v'),
      "[main]",
      "\xE9t\xE9",  // no UTF-8: a Linux folder name may be any bytes
      "=",
  };
  unsigned char pick = input.empty() ? 0 : static_cast<unsigned char>(input.front());
  Write write;
  write.name = {pick & 0x80 ? "other" : "main", kKeys[pick & 7]};
  write.value = kValues[(pick >> 3) & 15];
  write.file = std::string(input.substr(input.empty() ? 0 : 1));
  return write;
}

// The values looked at before and after the write.
inline std::vector<Name> Probes() {
  std::vector<Name> probes;
  for (const char* section : {"main", "other", ""})
    for (const char* key :
         {"backuplocation", "databaselocation", "x", "name", "k", "a", "checkedlast", "b"})
      probes.push_back({section, key});
  return probes;
}

inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Control characters of the rule that tells text from no text.
inline size_t Controls(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    bool blank_or_line_end =
        c == '\t' || c == '\v' || c == '\f' || c == '\x1A' || c == '\r' || c == '\n';
    if ((u < 0x20 && !blank_or_line_end) || u == 0x7F) ++count;
  }
  return count;
}

// What went wrong with the write that input asks for; nothing when all is as it should be.
// Reading never fails; a file that holds text is written, or refused for a reason that it or
// the value gives, and left as it was; after the write the file still holds text, the key reads
// as the value and every other key as before, and the same write again changes nothing.
inline std::optional<std::string> Broken(std::string_view input) {
  const Write write = Decompose(input);
  const std::string where = "[" + write.name.section + "] " + write.name.key + "=" + write.value;
  try {
    const std::optional<ProfileText> before = DecodeProfile(write.file);
    std::vector<std::string> values;
    for (const Name& probe : Probes())
      values.push_back(IniValueIn(write.file, probe.section, probe.key));

    std::string after;
    try {
      after = WithIniValue(write.file, write.name.section, write.name.key, write.value, "f");
    } catch (const Failure& refused) {
      if (!before) return std::nullopt;
      const std::string& why = refused.description;
      if (why.find("control characters") != std::string::npos && Controls(before->text) >= 8)
        return std::nullopt;
      if (why.find("cannot hold") != std::string::npos && !IsValidUtf8(write.value))
        return std::nullopt;
      return where + ": a file that holds text refused: " + why;
    }
    if (!before) return where + ": a file that holds no text written around";
    if (!DecodeProfile(after)) return where + ": the file reads as no text after the write";
    if (IniValueIn(after, write.name.section, write.name.key) != write.value)
      return where + ": reads back as \"" + IniValueIn(after, write.name.section, write.name.key) +
             "\"";
    std::vector<Name> probes = Probes();
    for (size_t i = 0; i < probes.size(); ++i) {
      if (SameName(probes[i].section, write.name.section) &&
          SameName(probes[i].key, write.name.key))
        continue;
      std::string now = IniValueIn(after, probes[i].section, probes[i].key);
      if (now != values[i])
        return where + ": [" + probes[i].section + "] " + probes[i].key + " was \"" + values[i] +
               "\", is \"" + now + "\"";
    }
    if (WithIniValue(after, write.name.section, write.name.key, write.value, "f") != after)
      return where + ": the same write again changed the file";
  } catch (const std::exception& error) {
    return where + ": " + error.what();
  }
  return std::nullopt;
}

}  // namespace settings_invariants
