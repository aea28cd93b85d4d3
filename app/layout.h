#pragma once


// The main window's controls as designed, in twips (1/1440 inch). Front ends convert them
// to their own units: 15 twips to a pixel at 96 DPI, scaled with the screen's DPI.
namespace layout {

enum class Kind { kLabel, kTextBox, kBrowseButton, kButton };
enum class Align { kLeft, kRight, kCentre };

struct Control {
  const char* name;
  Kind kind;
  const char* text;
  int left, top, width, height;
  Align align = Align::kLeft;
};

inline constexpr int kClientWidth = 5535;
inline constexpr int kClientHeight = 2235;
inline constexpr unsigned kBackgroundRgb = 0xC0C0C0;
inline constexpr unsigned kBrowseFaceRgb = 0xE0E0E0;
inline constexpr const char kFontFamily[] = "Verdana";
inline constexpr double kFontPoints = 6.75;
inline constexpr const char kBrowseTooltip[] = "Browse";
inline constexpr const char kDesignCaption[] = "VRK Auto Backup";

inline constexpr const char kDescription[] =
    "Varkon Systems Auto Backup utility will backup the database every night at 12:01 AM. "
    "Max 14 backups will be stored, with older ones being removed as new backups are created. "
    "For more information please contact support.";

inline constexpr Control kControls[] = {
    {"Label1", Kind::kLabel, "Database Location:", 60, 60, 1485, 255},
    {"Label4", Kind::kLabel, "Current Time: 00:00 AM", 3330, 60, 1770, 180, Align::kRight},
    {"Text2", Kind::kTextBox, "", 60, 300, 5055, 285},
    {"Command1", Kind::kBrowseButton, "...", 5220, 300, 255, 255},
    {"Label3", Kind::kLabel, "Backup Location:", 60, 630, 1485, 255},
    {"Text1", Kind::kTextBox, "", 60, 870, 5055, 285},
    {"Command4", Kind::kBrowseButton, "...", 5220, 870, 255, 255},
    {"Label2", Kind::kLabel, kDescription, 60, 1260, 5415, 825, Align::kCentre},
    {"Command2", Kind::kButton, "Run Now", 4230, 1890, 1245, 285},
};

// Twips to pixels at the given DPI, rounded to the nearest pixel.
constexpr int ToPixels(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

}  // namespace layout
