#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/frm_main.h"

// The toolkit side of the form: a scripted folder picker, counted yields and refreshes,
// recorded notifications, and the end of the process.
class FakeFormHost : public FormHost {
 public:
  void Yield() override {
    ++yields;
    if (on_yield) on_yield();
  }
  std::string BrowseForFolder(const std::string& title) override {
    picker_titles.push_back(title);
    return picked;
  }
  // As the program does: the process ends here, unwinding nothing. Tests close in a child
  // process and look at the disk from the parent.
  [[noreturn]] void EndProgram() override { std::_Exit(0); }
  void Refresh() override {
    ++refreshes;
    if (on_refresh) on_refresh();
  }
  void Notify(const std::string& text) override { notices.push_back(text); }

  std::string picked;
  std::vector<std::string> picker_titles;
  std::vector<std::string> notices;  // the desktop notifications shown, in order
  std::function<void()> on_yield;
  std::function<void()> on_refresh;
  int yields = 0;
  int refreshes = 0;
};
