#pragma once

#include <string>
#include <vector>

#include "app/frm_restore.h"

// The toolkit side of the restore window: a scripted answer to its confirmation, and the
// refreshes and hides it asked for.
class FakeRestoreHost : public RestoreHost {
 public:
  bool Confirm(const std::string& question) override {
    questions.push_back(question);
    return answer;
  }
  void Refresh() override { ++refreshes; }
  void Hide() override { ++hides; }

  bool answer = true;
  std::vector<std::string> questions;
  int refreshes = 0;
  int hides = 0;
};
