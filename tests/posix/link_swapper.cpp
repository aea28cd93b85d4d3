// Plays another local user who may write to a backup root: makes an expired backup folder
// holding many files and an empty subfolder "sub", waits (inotify) for the first deletion in it,
// then replaces "sub" with a symbolic link to a target. Prints "ready" once it watches, then
// "swapped" or "late" (the subfolder was gone already) and ends.
//   link_swapper <expired folder> <target> <file count>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: link_swapper <expired folder> <target> <file count>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string target = argv[2];
  const int files = std::atoi(argv[3]);
  const std::string sub = folder + "/sub";
  if (::mkdir(folder.c_str(), 0755) != 0 || ::mkdir(sub.c_str(), 0755) != 0) {
    std::perror("mkdir");
    return 1;
  }
  for (int i = 0; i < files; ++i) {
    std::FILE* file = std::fopen((folder + "/f" + std::to_string(i)).c_str(), "w");
    if (!file) {
      std::perror("fopen");
      return 1;
    }
    std::fclose(file);
  }
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_DELETE) < 0) {
    std::perror("inotify");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd waiting{watch, POLLIN, 0};
  if (::poll(&waiting, 1, 60000) != 1) {
    std::printf("no deletion\n");
    return 1;
  }
  // The first deletion in it: the cleanup is inside, and has listed "sub" as a folder.
  if (::rmdir(sub.c_str()) != 0 || ::symlink(target.c_str(), sub.c_str()) != 0) {
    std::printf("late %s\n", std::strerror(errno));
    return 0;
  }
  std::printf("swapped\n");
  return 0;
}
