#pragma once

#include <chrono>
#include <string>

// Sets the last write time of the file or folder at path (never through a link) to ago before
// the system's clock, as a file last written then would have it. Throws on failure.
void SetWrittenAgo(const std::string& path, std::chrono::seconds ago);
