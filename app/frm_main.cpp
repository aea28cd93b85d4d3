#include "app/frm_main.h"

#include "files/modini.h"
#include "platform/path.h"
#include "platform/version.h"

std::string VersionCaption() {
  return "VRK Auto Backup v" + std::to_string(kVersionMajor) + "." +
         std::to_string(kVersionMinor) + "." + std::to_string(kVersionRevision);
}

std::string NormalisedFolder(const std::string& chosen) {
  size_t first = chosen.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::string folder = chosen.substr(first, chosen.find_last_not_of(' ') - first + 1);
  if (folder.size() > 1 && EndsWithSeparator(folder)) folder.pop_back();
  return folder;
}

FrmMain::FrmMain(FormHost& host, FileSystem& fs, Clock& clock, std::string program_folder)
    : host_(host),
      fs_(fs),
      clock_(clock),
      settings_path_(JoinPath(program_folder, kSettingsFileName)),
      engine_(*this, fs, clock, program_folder) {}

void FrmMain::Load() {
  text1_ = ReadIniValue("main", "backuplocation", settings_path_, fs_);
  text2_ = ReadIniValue("main", "databaselocation", settings_path_, fs_);
  caption_ = VersionCaption();
  host_.Refresh();
}

void FrmMain::Timer1Tick() {
  if (HourMinuteAmPm(clock_.Now()) != "12:01 AM" || text2_.empty() || text1_.empty()) return;
  // A "Run Now" backup still in progress keeps the trigger armed, so the nightly run follows
  // it within the minute instead of being lost to it.
  if (engine_.running()) return;
  timer1_enabled_ = false;
  host_.Refresh();
  engine_.AutoBackup();
  host_.Yield();
}

void FrmMain::Timer2Tick() {
  if (HourMinuteAmPm(clock_.Now()) == "12:30 AM" && !timer1_enabled_) {
    timer1_enabled_ = true;
  }
  label4_ = "Current Time: " + HourMinuteAmPm(clock_.Now());
  host_.Refresh();
}

void FrmMain::Command1Click() { ChooseFolder(text2_, "databaselocation"); }

void FrmMain::Command4Click() { ChooseFolder(text1_, "backuplocation"); }

void FrmMain::ChooseFolder(std::string& box, const char* settings_key) {
  std::string chosen = host_.BrowseForFolder("Select a folder");
  if (chosen.empty()) return;
  box = NormalisedFolder(chosen);
  host_.Refresh();
  host_.Yield();
  // The box already shows the choice; the log tells why it will be gone at the next start.
  std::optional<Failure> failure;
  if (!WriteIniValue("main", settings_key, box, settings_path_, fs_, &failure))
    engine_.Report(*failure);
}

void FrmMain::Command2Click() {
  engine_.AutoBackup();
  host_.Yield();
  host_.Yield();
}

void FrmMain::QueryUnload() { host_.EndProgram(); }
