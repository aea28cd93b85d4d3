// Measures how long a window's event loop takes to answer, from outside its process: sends the
// window _NET_WM_PING every 10 ms (a toolkit answers it from its event loop, as a window
// manager relies on to tell a hung window) and records each reply's delay, until the file
// STOP_FILE exists. Prints: ping PINGS LONGEST_MS P99_MS UNANSWERED. With READY_FILE given, it
// creates that file once the first reply came back, for a caller to start what it measures.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool Exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s WINDOW_ID STOP_FILE [READY_FILE]\n", argv[0]);
    return 2;
  }
  Window window = std::strtoul(argv[1], nullptr, 0);
  const char* stop_file = argv[2];
  const char* ready_file = argc == 4 ? argv[3] : nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // A client answers by sending the message back to the root window, for the window manager;
  // there is none under Xvfb, so this program listens there itself. Toolkits differ in the
  // mask they send it with (Qt: structure notify and substructure redirect).
  XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
  XFlush(display);

  std::map<long, double> sent;  // ping number -> when it was sent
  std::vector<double> delays;
  long next = 1;
  double next_send = NowMs();
  while (!Exists(stop_file)) {
    double now = NowMs();
    if (now >= next_send) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = next;  // stands in for the timestamp: it comes back as sent
      event.xclient.data.l[2] = static_cast<long>(window);
      XSendEvent(display, window, False, NoEventMask, &event);
      XFlush(display);
      sent[next++] = now;
      next_send += 10;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          static_cast<Atom>(event.xclient.data.l[0]) != ping)
        continue;
      auto it = sent.find(event.xclient.data.l[1]);
      if (it == sent.end()) continue;
      delays.push_back(NowMs() - it->second);
      sent.erase(it);
      if (ready_file && delays.size() == 1) {
        if (std::FILE* ready = std::fopen(ready_file, "w")) std::fclose(ready);
      }
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, std::max(0, static_cast<int>(next_send - NowMs())));
  }
  // A ping still unanswered at the end has waited at least this long.
  double now = NowMs();
  for (const auto& [number, at] : sent)
    if (now - at > 50) delays.push_back(now - at);
  std::sort(delays.begin(), delays.end());
  double longest = delays.empty() ? 0 : delays.back();
  double p99 = delays.empty() ? 0 : delays[delays.size() * 99 / 100];
  std::printf("ping %zu %.1f %.1f %zu\n", delays.size(), longest, p99, sent.size());
  XCloseDisplay(display);
  return delays.empty() ? 1 : 0;
}
