/*
 * Backdates an entry's last write time on POSIX by storing the clock's reading less the wanted
 * age.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <system_error>

#include "file_times.h"

void SetWrittenAgo(const std::string& path, std::chrono::seconds ago) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2] = {now, now};
  // Element 1 is the write time; element 0, the access time, becomes now.
  times[1].tv_sec -= static_cast<time_t>(ago.count());
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::system_error(errno, std::generic_category(), "set the time of " + path);
}
