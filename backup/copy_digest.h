#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

// Beside each copy "database.vrk" a backup folder holds its SHA-256 in the form sha256sum
// writes and checks ("<64 hex digits>  database.vrk"), so that "sha256sum -c database.vrk.sha256"
// in the folder, or certutil on Windows, checks it by hand too.
inline constexpr const char kDigestFileName[] = "database.vrk.sha256";
// Written beside a copy that no longer reads back as its digest says: why, and when found.
// Such a copy is kept, but never counts as a complete backup.
inline constexpr const char kDamagedMarkerName[] = "database.vrk.damaged";

// The content of the digest file for a copy with this digest (64 lowercase hex digits).
std::string DigestFileText(const std::string& sha256);
// The digest that the content of a digest file gives for "database.vrk": nothing when it gives
// none in the sha256sum form (either mode, "  " or " *"; either case of hex digits).
std::optional<std::string> ParseDigestFile(const std::string& text);

// What is known of a backup folder's copy without reading it.
enum class CopyCheck {
  kNoDigest,  // made by an earlier version: complete, never checked
  kVerified,  // read back as its digest when made, and not found damaged since
  kDamaged,   // found to read back otherwise than its digest
};

// The check state of the copy in folder, from the files beside it. Failures pass on.
CopyCheck CheckStateOf(const std::string& folder, FileSystem& fs);
// The digest stored for the copy in folder; nothing when the folder holds no readable one.
std::optional<std::string> StoredDigest(const std::string& folder, FileSystem& fs);
