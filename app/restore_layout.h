#pragma once

#include "app/control_table.h"

// The restore window's controls as designed, in twips, as app/layout.h describes the main
// window's: the one description of each control, which both front ends walk to create, refresh
// and dispatch them. The font, colours and DPI scaling are the main window's.
namespace restore_layout {

enum class Role {
  kList,     // the backups, newest first: date and time, size, check
  kStatus,   // what the window has to say: the selection's state, a restore's progress or outcome
  kRestore,  // restores the selected backup, after a confirmation
  kClose,    // hides the window; a restore under way goes on
};

enum class Kind { kList, kLabel, kButton };

constexpr Kind KindOf(Role role) {
  switch (role) {
    case Role::kList:
      return Kind::kList;
    case Role::kStatus:
      return Kind::kLabel;
    case Role::kRestore:
    case Role::kClose:
      break;
  }
  return Kind::kButton;
}

struct Control {
  const char* name;  // also its object name in the toolkit
  Role role;
  int id;            // its Win32 control id, apart from the main window's and the menu's
  const char* text;  // a button's text; "" for the others
  int left, top, width, height;

  constexpr Kind kind() const { return KindOf(role); }
};

struct Column {
  const char* title;
  int width;  // twips
};

inline constexpr const char kCaption[] = "Restore a backup";
inline constexpr const char kFormName[] = "FrmRestore";
inline constexpr int kClientWidth = 6600;
inline constexpr int kClientHeight = 3975;

// clang-format off
// In the order the Tab key visits them.
inline constexpr Control kControls[] = {
    {"ListBackups",    Role::kList,    201, "",        60,   60,   6480, 2460},
    {"LabelStatus",    Role::kStatus,  202, "",        60,   2610, 6480, 720},
    {"CommandRestore", Role::kRestore, 203, "Restore", 3900, 3450, 1245, 345},
    {"CommandClose",   Role::kClose,   204, "Close",   5295, 3450, 1245, 345},
};
inline constexpr Column kColumns[] = {
    {"Date and time", 2520},
    {"Size",          1080},
    {"Check",         2640},
};
// clang-format on

// Return and Enter press it (it asks before it does anything); Escape presses kCancelButton.
inline constexpr Role kDefaultButton = Role::kRestore;
inline constexpr Role kCancelButton = Role::kClose;

constexpr const Control* ControlOf(Role role) {
  return control_table::RowOf(kControls, role);
}

constexpr const Control* ControlWithId(int id) {
  return control_table::RowWithId(kControls, id);
}

constexpr bool EveryRoleOnceAndIdsUnique() {
  return control_table::EveryRoleOnceAndIdsUnique(
      kControls, {Role::kList, Role::kStatus, Role::kRestore, Role::kClose});
}
static_assert(EveryRoleOnceAndIdsUnique(), "each role has one control; ids differ");

}  // namespace restore_layout
