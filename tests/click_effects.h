#pragma once

#include <ostream>

#include "app/layout.h"

// What a click on a button does, seen from outside: which box took the chosen folder, and
// whether a backup was made. Each button must do its own job and nothing else.
struct ClickEffect {
  bool database_chosen = false;
  bool backup_chosen = false;
  bool backed_up = false;
  bool operator==(const ClickEffect&) const = default;
};

inline ClickEffect ExpectedEffectOf(layout::Role role) {
  switch (role) {
    case layout::Role::kBrowseDatabase: return {true, false, false};
    case layout::Role::kBrowseBackup: return {false, true, false};
    case layout::Role::kRunNow: return {false, false, true};
    default: return {};
  }
}

inline std::ostream& operator<<(std::ostream& out, const ClickEffect& effect) {
  return out << "{database chosen " << effect.database_chosen << ", backup chosen "
             << effect.backup_chosen << ", backed up " << effect.backed_up << "}";
}
