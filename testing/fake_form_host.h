#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/frm_main.h"

// The toolkit side of the form: a scripted folder picker, recorded refreshes and
// notifications, the end of the process, and the wake-ups of the form's jobs, which Settle
// waits for and hands to the form as a window's event loop would.
class FakeFormHost : public FormHost {
 public:
  std::string BrowseForFolder(const std::string& title) override {
    picker_titles.push_back(title);
    if (on_picker) on_picker();
    return picked;
  }
  // As the program does: the process ends here, unwinding nothing. Tests close in a child
  // process and look at the disk from the parent.
  [[noreturn]] void EndProgram() override { std::_Exit(0); }
  void Refresh() override {
    ++refreshes;
    if (on_refresh) on_refresh();
  }
  void Notify(const Notice& notice) override {
    notices.push_back(notice.text);
    told.push_back(notice);
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    wake_.notify_all();
  }

  // Waits for a wake-up, at most at_most; whether there was one since the last wait.
  bool WaitForWake(std::chrono::milliseconds at_most) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = wake_.wait_for(lock, at_most, [this] { return woken_; });
    woken_ = false;
    return woken;
  }

  // Hands the form its events until every job it started has reported and been handled, as
  // the window's thread does; false when that takes longer than at_most.
  bool Settle(FrmMain& form, std::chrono::milliseconds at_most = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    for (;;) {
      form.HandleEvents();
      if (form.JobsInFlight() == 0) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      WaitForWake(left);
    }
  }

  std::string picked;
  std::vector<std::string> picker_titles;
  std::vector<std::string> notices;  // the texts of the desktop notifications shown, in order
  std::vector<Notice> told;          // the same notifications whole
  std::function<void()> on_picker;   // runs while the picker is open
  std::function<void()> on_refresh;
  int refreshes = 0;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};
