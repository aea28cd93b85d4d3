#pragma once

// Settings files as Windows users and tools leave them, and the value of "backuplocation" in
// section "main" that each holds. The Linux suite checks the program's reader against the
// expected values; the Windows suite checks it, and Windows' own GetPrivateProfileStringA,
// against them.
#include <string>
#include <vector>

namespace profile_cases {

// Where the program reads a file differently from GetPrivateProfileStringA, on purpose.
enum class Difference {
  kNone,
  kLongValue,       // read in full; the API cuts values to 254 characters
  kUtf8WithoutBom,  // read as UTF-8; the API takes its bytes for code-page characters
  kNotText,         // refused (and later set aside); the API reads what it can
  kNulInValue,      // read whole, NUL and all, so that the program can tell; the API reads api
};

struct Case {
  const char* name;
  std::string bytes;     // the whole file
  std::string expected;  // UTF-8; in the system's code page where in_code_page is set
  Difference difference = Difference::kNone;
  bool in_code_page = false;
  bool non_ascii = false;  // expected holds a character beyond ASCII
  std::string api = "";    // what the API reads, for kNulInValue
};

inline std::string Utf16(const std::string& ascii_or_latin1, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii_or_latin1) {
    char zero = '\0';
    out += big_endian ? zero : c;
    out += big_endian ? c : zero;
  }
  return out;
}

inline std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// The text of a string literal, NULs and all.
template <size_t n>
std::string Text(const char (&literal)[n]) {
  return std::string(literal, n - 1);
}

// The first bytes of a PNG image of 16 by 16 pixels, as image programs write it.
inline std::string Png() {
  return Text(
      "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\x1F\xF3\xFF"
      "a\0\0\0\x04sBIT\x08\x08\x08\x08|\x08"
      "d\x88\0\0\0\x09pHYs\0\0\x0E\xC4\0\0\x0E\xC4\x01\x95+\x0E\x1B\0\0\0\x1CIDAT8\x8D"
      "c`\x18\x05\xA3`\x14\x8C\x02\x08\0\0\x04\x10\0\x01\x85\x3F\xAA\x72\0\0\0\0IEND\xAE"
      "B`\x82");
}

// The first bytes of a ZIP archive holding one small stored file.
inline std::string Zip() {
  return Text(
      "PK\x03\x04\x0A\0\0\0\0\0\x8Bz\x97W\x9E\xA2\x1C\x0C\x05\0\0\0\x05\0\0\0\x0C\0\x1C\0"
      "settings.iniUT\x09\0\x03\xE4\x8B\x88"
      "e\xE4\x8B\x88"
      "eux\x0B\0\x01\x04\0\0\0\0\x04\0\0\0\0[main]PK\x01\x02\x1E\x03\x0A\0\0\0\0\0");
}

// Folder names from several scripts, in UTF-8 and as the UTF-16 LE code units that Windows
// keeps them in.
struct Folder {
  const char* name;
  std::string utf8;
  std::string utf16le;  // without a byte order mark
};

inline std::vector<Folder> Folders() {
  auto units = [](const std::string& ascii) { return Utf16(ascii, false).substr(2); };
  return {
      {"ASCII", "C:\\Backups", units("C:\\Backups")},
      {"Latin-1", "C:\\Caf\xC3\xA9", units("C:\\Caf") + Text("\xE9\0")},
      {"Greek", "C:\\Kx\\\xCE\xA9mega", units("C:\\Kx\\") + Text("\xA9\x03") + units("mega")},
      {"CJK", "C:\\\xE5\xA4\x87\xE4\xBB\xBD", units("C:\\") + "\x07\x59\xFD\x4E"},
      {"emoji, a surrogate pair", "C:\\x \xF0\x9F\x98\x80",
       units("C:\\x ") + Text("\x3D\xD8\0\xDE")},
  };
}

inline std::vector<Case> Cases() {
  const std::string v254 = "C:\\" + Repeat('v', 251);
  const std::string v255 = "C:\\" + Repeat('v', 252);
  const std::string v300 = "C:\\" + Repeat('v', 297);
  std::string big = "[main]\r\nbackuplocation=E:\\Big\r\n";
  for (int i = 0; i < 2048; ++i) big += ";" + Repeat(' ', 1021) + "\r\n";
  using D = Difference;
  return {
      {"plain", "[main]\r\nbackuplocation=E:\\Backups\r\ndatabaselocation=E:\\Data\r\n",
       "E:\\Backups"},
      {"names in another case", "[MAIN]\r\nBackupLocation=E:\\x\r\n", "E:\\x"},
      {"blanks around names and =", "  [main]  \r\n \t backuplocation \t = \t E:\\x y \t \r\n",
       "E:\\x y"},
      {"blanks inside the brackets", "[ main ]\r\nbackuplocation=E:\\x\r\n", "E:\\x"},
      {"double quotes", "[main]\r\nbackuplocation=\" E:\\x \"\r\n", " E:\\x "},
      {"single quotes", "[main]\r\nbackuplocation='E:\\x'\r\n", "E:\\x"},
      {"unmatched quote", "[main]\r\nbackuplocation=\"E:\\x\r\n", "\"E:\\x"},
      {"quotes of both kinds", "[main]\r\nbackuplocation=\"E:\\x'\r\n", "\"E:\\x'"},
      {"a lone quote", "[main]\r\nbackuplocation=\"\r\n", "\""},
      {"empty quotes", "[main]\r\nbackuplocation=\"\"\r\n", ""},
      {"quotes inside", "[main]\r\nbackuplocation=E:\\\"x\"\r\n", "E:\\\"x\""},
      {"comment lines", "; top\r\n[main]\r\n;backuplocation=old\r\n#x\r\nbackuplocation=E:\\x\r\n",
       "E:\\x"},
      {"text after the value", "[main]\r\nbackuplocation=E:\\x ; not a comment\r\n",
       "E:\\x ; not a comment"},
      {"duplicate keys", "[main]\r\nbackuplocation=E:\\first\r\nbackuplocation=E:\\second\r\n",
       "E:\\first"},
      {"duplicate sections",
       "[main]\r\nbackuplocation=E:\\first\r\n[other]\r\n[main]\r\nbackuplocation=E:\\second\r\n",
       "E:\\first"},
      {"key only in the second section of the name",
       "[main]\r\ndatabaselocation=d\r\n[main]\r\nbackuplocation=E:\\second\r\n", ""},
      {"key before any section", "backuplocation=E:\\orphan\r\n[main]\r\ndatabaselocation=d\r\n",
       ""},
      {"key of another section", "[other]\r\nbackuplocation=E:\\x\r\n[main]\r\n", ""},
      {"missing key", "[main]\r\ndatabaselocation=d\r\n", ""},
      {"empty value", "[main]\r\nbackuplocation=\r\n", ""},
      {"equals sign in the value", "[main]\r\nbackuplocation=E:\\a=b\r\n", "E:\\a=b"},
      {"empty file", "", ""},
      {"LF", "[main]\nbackuplocation=E:\\x\ndatabaselocation=d\n", "E:\\x"},
      {"CR only", "[main]\rbackuplocation=E:\\x\rdatabaselocation=d\r", "E:\\x"},
      {"blank lines of every kind", "\r\n\n\r[main]\r\n\r\n\n\rbackuplocation=E:\\x\n\r", "E:\\x"},
      {"no final line end", "[main]\r\nbackuplocation=E:\\x", "E:\\x"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[main]\r\nbackuplocation=E:\\Caf\xC3\xA9\r\n",
       "E:\\Caf\xC3\xA9", D::kNone, false, true},
      {"UTF-16 LE", Utf16("[main]\r\nbackuplocation=E:\\Caf\xE9\r\ndatabaselocation=d\r\n", false),
       "E:\\Caf\xC3\xA9", D::kNone, false, true},
      {"UTF-16 BE", Utf16("[main]\r\nbackuplocation=E:\\Caf\xE9\r\ndatabaselocation=d\r\n", true),
       "E:\\Caf\xC3\xA9", D::kNone, false, true},
      {"UTF-16 LE with an odd last byte", Utf16("[main]\r\nbackuplocation=E:\\x", false) + "y",
       "E:\\xy"},
      {"DOS end-of-file mark", "[main]\r\nbackuplocation=E:\\x\r\n\x1A", "E:\\x"},
      {"DOS end-of-file mark after the value", "[main]\r\nbackuplocation=E:\\x\x1A", "E:\\x"},
      {"NULs after the text", "[main]\r\nbackuplocation=E:\\x\r\n" + std::string(4096, '\0'),
       "E:\\x"},
      {"NULs right after the value", "[main]\r\nbackuplocation=E:\\x" + std::string(512, '\0'),
       "E:\\x"},
      {"value of 254 characters", "[main]\r\nbackuplocation=" + v254 + "\r\n", v254},
      {"value of 255 characters", "[main]\r\nbackuplocation=" + v255 + "\r\n", v255, D::kLongValue},
      {"value of 300 characters", "[main]\r\nbackuplocation=" + v300 + "\r\n", v300, D::kLongValue},
      {"key without =", "[main]\r\nbackuplocation\r\ndatabaselocation=d\r\n", ""},
      {"key without = before one with", "[main]\r\nbackuplocation\r\nbackuplocation=E:\\x\r\n", ""},
      {"[main]]", "[main]]\r\nbackuplocation=E:\\x\r\n", ""},
      {"text after the header", "[main] ; the folders\r\nbackuplocation=E:\\x\r\n", "E:\\x"},
      {"header without ]", "[main\r\nbackuplocation=E:\\x\r\n", ""},
      {"code-page bytes", "[main]\r\nbackuplocation=E:\\Caf\xE9\r\n", "E:\\Caf\xE9", D::kNone, true,
       true},
      {"UTF-8 without a byte order mark", "[main]\r\nbackuplocation=E:\\Caf\xC3\xA9\r\n",
       "E:\\Caf\xC3\xA9", D::kUtf8WithoutBom, false, true},
      {"over 1 MiB", big, "E:\\Big"},
      // A NUL ends a name where it stands, and a value for the API; other control characters
      // are text.
      {"a NUL inside a value", Text("[main]\r\nbackuplocation=E:\\x\0y\r\n"), Text("E:\\x\0y"),
       D::kNulInValue, false, false, "E:\\x"},
      {"a NUL after a blank in the value", Text("[main]\r\nbackuplocation=E:\\x \0y\r\n"),
       Text("E:\\x \0y"), D::kNulInValue, false, false, "E:\\x "},
      {"a NUL first in the value", Text("[main]\r\nbackuplocation=\0E:\\x\r\n"), Text("\0E:\\x"),
       D::kNulInValue, false, false, ""},
      {"a NUL inside quotes", Text("[main]\r\nbackuplocation=\"E:\\x\0\"\r\n"), Text("E:\\x\0"),
       D::kNulInValue, false, false, "\"E:\\x"},
      {"NULs before the line end", Text("[main]\r\nbackuplocation=E:\\x\0\0\r\n[other]\r\n"),
       Text("E:\\x\0\0"), D::kNulInValue, false, false, "E:\\x"},
      {"a NUL in a comment", Text("; a\0b\r\n[main]\r\nbackuplocation=E:\\x\r\n"), "E:\\x"},
      {"a NUL in another section", Text("[other]\r\nx=a\0b\r\n[main]\r\nbackuplocation=E:\\x\r\n"),
       "E:\\x"},
      {"a NUL in the key's name", Text("[main]\r\nbackuplocation\0old=E:\\x\r\n"), "E:\\x"},
      {"a NUL in the section's name", Text("[main\0old]\r\nbackuplocation=E:\\x\r\n"), "E:\\x"},
      {"a NUL before the header", Text("\0[main]\r\nbackuplocation=E:\\x\r\n"), ""},
      {"a line of NULs", Text("[main]\r\n\0\0\r\nbackuplocation=E:\\x\r\n"), "E:\\x"},
      {"an ESC in another section", "[other]\r\nx=\x1B[0m\r\n[main]\r\nbackuplocation=E:\\x\r\n",
       "E:\\x"},
      {"an ESC in the value", "[main]\r\nbackuplocation=E:\\a\x1B[0mb\r\n", "E:\\a\x1B[0mb"},
      {"a BEL in the value", "[main]\r\nbackuplocation=E:\\a\x07z\r\n", "E:\\a\x07z"},
      {"a DEL in the value", "[main]\r\nbackuplocation=E:\\a\x7Fz\r\n", "E:\\a\x7Fz"},
      {"a control character in another key's name",
       "[main]\r\nback\x1Bup=E:\\y\r\nbackuplocation=E:\\x\r\n", "E:\\x"},
      {"control characters before the header", "\x01\x02[main]\nbackuplocation=E:\\x\n\x03", ""},
      {"a NUL in UTF-16", Utf16(Text("[main]\r\nbackuplocation=E:\\x\0y\r\n"), false),
       Text("E:\\x\0y"), D::kNulInValue, false, false, "E:\\x"},
      {"seven control characters in a short file",
       "[main]\r\nbackuplocation=E:\\x\r\n" + Repeat('\x1B', 7), "E:\\x"},
      // Files that hold no text at all.
      {"an image", Png(), "", D::kNotText},
      {"an archive", Zip(), "", D::kNotText},
      {"UTF-16 without a byte order mark",
       Utf16("[main]\r\nbackuplocation=E:\\x\r\n", false).substr(2), "", D::kNotText},
  };
}

}  // namespace profile_cases
