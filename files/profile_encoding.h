#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the bytes of a profile (INI) file hold its text, the conversion to the program's UTF-8,
// and the change of a piece of that text in the file's own bytes.
enum class ProfileEncoding {
  kCodePage,  // no byte order mark and not valid UTF-8: the system's code page
  kUtf8,      // valid UTF-8 without a byte order mark (pure ASCII among them)
  kUtf8Bom,
  kUtf16Le,  // with its byte order mark, as Notepad saves "Unicode"
  kUtf16Be,
};

struct ProfileText {
  ProfileEncoding encoding;
  std::string text;  // UTF-8, after the byte order mark; NULs and all
};

// The text of a file's bytes; std::nullopt when they hold no text at all. A file holds no
// text when the first 512 characters of its text (after the byte order mark, up to
// ProfileTextEnd) hold 8 or more control characters (NUL, DEL and those below space
// other than tab, vertical tab, form feed, ^Z, CR and LF) and these make at least one in
// sixteen of them: images, archives and programs start so, text does not, and a stray ESC or
// NUL in a text file, which Windows' profile functions read past, leaves it a text file. (A file
// without a byte order mark is valid in a single-byte code page whatever its bytes, so
// control characters are the one sign to go by.) An odd last byte of UTF-16 reads as if
// completed by a zero byte, as Windows reads it.
std::optional<ProfileText> DecodeProfile(const std::string& bytes);

// Whether a file's text (UTF-8, after the byte order mark) counts as text by the rule above.
bool IsProfileText(std::string_view text);

// The bytes of a UTF-16 LE file with its byte order mark, as Notepad saves "Unicode", that holds
// text (valid UTF-8): the one encoding that Windows' profile functions read as the same
// characters whatever they are, and keep when they write to the file.
std::string Utf16Profile(std::string_view text);

// The text from begin to end (offsets into the decoded text) replaced by insert (UTF-8).
struct ProfileEdit {
  size_t begin;
  size_t end;
  std::string insert;
};

// The file's bytes with the edit made in them; every byte outside the replaced text stays as
// it was, so other programs' lines keep their encoding. The begin and end of an edit lie next
// to a blank, a line end, "=" or an end of the text. insert is written as Windows' profile
// functions read the file: UTF-16 in a UTF-16 file (an odd last byte is first completed by a
// zero byte, as Windows reads it), UTF-8 in a file with a UTF-8 mark, and in the system's code
// page in any other, as older versions read it. std::nullopt when insert has no place in
// that encoding: a character the code page lacks, or text that is no valid UTF-8 in a UTF-16
// file. The result can still read as other text: code-page bytes in a file that held UTF-8
// without a mark, or that make it valid UTF-8. The caller reads it back, and where it does not
// read as meant, the whole file has to change its encoding (see Utf16Profile).
std::optional<std::string> EditProfile(const std::string& bytes, const ProfileText& decoded,
                                       const ProfileEdit& edit);

// Where text ends before the NULs and ^Z marks that pad it: a file cut short by a power loss
// is often padded with NULs up to its allocated size, and DOS tools end a file with ^Z.
size_t ProfileTextEnd(std::string_view text);

// The blanks of a profile line: space, tab, vertical tab, form feed and the DOS end-of-file
// mark ^Z.
bool IsProfileBlank(char c);
