#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/frm_main.h"
#include "program_ended.h"

// The toolkit side of the form: a scripted folder picker, counted yields and refreshes,
// recorded notifications, and an end of the program that unwinds the test instead of ending
// the process.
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
  void EndProgram() override {
    ended = true;
    throw ProgramEnded{};
  }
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
  bool ended = false;
};
