#pragma once

#include <initializer_list>

#include "app/control_table.h"

// The main window's controls as designed, in twips (1/1440 inch): the one description of each
// control. Front ends create, refresh and dispatch clicks by walking this table, and convert
// twips to their own units: 15 twips to a pixel at 96 DPI, scaled with the screen's DPI.
namespace layout {

// What a control is for; the form answers its text and handles its click by role.
enum class Role {
  kStatic,          // a fixed text
  kDatabaseBox,     // Text2: the database folder
  kBackupBox,       // Text1: the backup root
  kClockLabel,      // Label4: the current time
  kBrowseDatabase,  // Command1: choose the database folder
  kBrowseBackup,    // Command4: choose the backup root
  kRunNow,          // Command2: back up now
};

enum class Kind { kLabel, kTextBox, kBrowseButton, kButton };
enum class Align { kLeft, kRight, kCentre };

constexpr Kind KindOf(Role role) {
  switch (role) {
    case Role::kDatabaseBox:
    case Role::kBackupBox:
      return Kind::kTextBox;
    case Role::kBrowseDatabase:
    case Role::kBrowseBackup:
      return Kind::kBrowseButton;
    case Role::kRunNow:
      return Kind::kButton;
    case Role::kStatic:
    case Role::kClockLabel:
      break;
  }
  return Kind::kLabel;
}

constexpr bool IsClickable(Role role) {
  return role == Role::kBrowseDatabase || role == Role::kBrowseBackup || role == Role::kRunNow;
}

// The window's default button: Return and Enter press it wherever the focus is; Space presses
// the button that has the focus.
inline constexpr Role kDefaultButton = Role::kRunNow;
static_assert(KindOf(kDefaultButton) == Kind::kButton, "the default button is a push button");

inline constexpr const char kBrowseTooltip[] = "Browse";

struct Control {
  const char* name;  // the control's name, also its object name in the toolkit
  Role role;
  int id;            // its Win32 control id
  const char* text;  // its text when the window opens
  int left, top, width, height;
  Align align = Align::kLeft;
  bool fits_text = false;  // takes the width of its text, keeping its right edge
  const char* tooltip = nullptr;
  bool tooltip_is_text = false;  // its tooltip is its own text in full, which the box may cut
  // What a screen reader calls it where its text does not say (the boxes have none, both
  // browse buttons read "..."); nullptr where its text is its name.
  const char* accessible_name = nullptr;
  // For a label: the box it names, which a screen reader reads it with; kStatic for none.
  Role labels = Role::kStatic;

  constexpr Kind kind() const { return KindOf(role); }
};

inline constexpr int kClientWidth = 5535;
inline constexpr int kClientHeight = 2235;
inline constexpr unsigned kBackgroundRgb = 0xC0C0C0;
inline constexpr unsigned kBrowseFaceRgb = 0xE0E0E0;
// The colours that go with the fixed greys above, set whatever the desktop's theme: a dark
// theme's light text would be unreadable on them. Labels' and buttons' text; the folder boxes'
// face and text (read-only, yet to be read: not the theme's faint disabled grey).
inline constexpr unsigned kTextRgb = 0x000000;
inline constexpr unsigned kBoxFaceRgb = 0xF4F4F4;
inline constexpr unsigned kBoxTextRgb = 0x000000;
inline constexpr const char kFontFamily[] = "Verdana";
inline constexpr double kFontPoints = 6.75;
inline constexpr const char kDesignCaption[] = "VRK Auto Backup";

inline constexpr const char kDescription[] =
    "Varkon Systems Auto Backup utility will backup the database every night at 12:01 AM. "
    "Max 14 backups will be stored, with older ones being removed as new backups are created. "
    "For more information please contact support.";

// clang-format off
inline constexpr Control kControls[] = {
    {"Label1",   Role::kStatic,          101, "Database Location:",     60,   60,   1485, 255,
     Align::kLeft, false, nullptr, false, nullptr, Role::kDatabaseBox},
    {"Label4",   Role::kClockLabel,      102, "Current Time: 00:00 AM", 3330, 60,   1770, 180,
     Align::kRight, true},
    {"Text2",    Role::kDatabaseBox,     103, "",                       60,   300,  5055, 285,
     Align::kLeft, false, nullptr, true, "Database folder"},
    {"Command1", Role::kBrowseDatabase,  104, "...",                    5220, 300,  255,  255,
     Align::kLeft, false, kBrowseTooltip, false, "Choose the database folder"},
    {"Label3",   Role::kStatic,          105, "Backup Location:",       60,   630,  1485, 255,
     Align::kLeft, false, nullptr, false, nullptr, Role::kBackupBox},
    {"Text1",    Role::kBackupBox,       106, "",                       60,   870,  5055, 285,
     Align::kLeft, false, nullptr, true, "Backup folder"},
    {"Command4", Role::kBrowseBackup,    107, "...",                    5220, 870,  255,  255,
     Align::kLeft, false, kBrowseTooltip, false, "Choose the backup folder"},
    {"Label2",   Role::kStatic,          108, kDescription,             60,   1260, 5415, 825,
     Align::kCentre},
    {"Command2", Role::kRunNow,          109, "Run Now",                4230, 1890, 1245, 285},
};
// clang-format on

// The row of a role that has exactly one control; nullptr for kStatic.
constexpr const Control* ControlOf(Role role) {
  return role == Role::kStatic ? nullptr : control_table::RowOf(kControls, role);
}

// The row with this Win32 control id, or nullptr.
constexpr const Control* ControlWithId(int id) {
  return control_table::RowWithId(kControls, id);
}

constexpr bool EveryRoleOnceAndIdsUnique() {
  return control_table::EveryRoleOnceAndIdsUnique(
      kControls,
      {Role::kDatabaseBox, Role::kBackupBox, Role::kClockLabel, Role::kBrowseDatabase,
       Role::kBrowseBackup, Role::kRunNow},
      Role::kStatic);
}
static_assert(EveryRoleOnceAndIdsUnique(), "each role but kStatic has one control; ids differ");

// Every box and browse button has a name for screen readers, and each box one label.
constexpr bool EveryBoxNamedAndLabelled() {
  for (const Control& control : kControls) {
    if (control.kind() == Kind::kTextBox || control.kind() == Kind::kBrowseButton) {
      if (!control.accessible_name) return false;
    }
    if (control.kind() != Kind::kTextBox) continue;
    int labels = 0;
    for (const Control& label : kControls)
      if (label.kind() == Kind::kLabel && label.labels == control.role) ++labels;
    if (labels != 1) return false;
  }
  return true;
}
static_assert(EveryBoxNamedAndLabelled(), "boxes and browse buttons are named, boxes labelled");

// Twips to pixels at the given DPI, rounded to the nearest pixel.
constexpr int ToPixels(int twips, int dpi) {
  return (twips * dpi + 720) / 1440;
}

}  // namespace layout
