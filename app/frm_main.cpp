#include "app/frm_main.h"

#include "platform/path.h"
#include "platform/version.h"

std::string VersionCaption() {
  return "VRK Auto Backup v" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
         "." + std::to_string(kVersionRevision);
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
      clock_(clock),
      settings_(fs, program_folder),
      engine_(*this, fs, clock, program_folder),
      text1_(layout::ControlOf(layout::Role::kBackupBox)->text),
      text2_(layout::ControlOf(layout::Role::kDatabaseBox)->text),
      label4_(layout::ControlOf(layout::Role::kClockLabel)->text) {}

std::string FrmMain::Text(layout::Role role) const {
  switch (role) {
    case layout::Role::kBackupBox:
      return text1_;
    case layout::Role::kDatabaseBox:
      return text2_;
    case layout::Role::kClockLabel:
      return label4_;
    case layout::Role::kBrowseDatabase:
    case layout::Role::kBrowseBackup:
    case layout::Role::kRunNow:
      return layout::ControlOf(role)->text;
    case layout::Role::kStatic:
      break;
  }
  return "";
}

void FrmMain::Click(layout::Role role) {
  switch (role) {
    case layout::Role::kBrowseDatabase:
      return Command1Click();
    case layout::Role::kBrowseBackup:
      return Command4Click();
    case layout::Role::kRunNow:
      return Command2Click();
    case layout::Role::kDatabaseBox:
    case layout::Role::kBackupBox:
    case layout::Role::kClockLabel:
    case layout::Role::kStatic:
      break;
  }
}

void FrmMain::Load() {
  text1_ = settings_.Read(Settings::Key::kBackupLocation);
  text2_ = settings_.Read(Settings::Key::kDatabaseLocation);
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

void FrmMain::Command1Click() {
  ChooseFolder(text2_, Settings::Key::kDatabaseLocation);
}

void FrmMain::Command4Click() {
  ChooseFolder(text1_, Settings::Key::kBackupLocation);
}

void FrmMain::ChooseFolder(std::string& box, Settings::Key key) {
  std::string chosen = host_.BrowseForFolder("Select a folder");
  if (chosen.empty()) return;
  box = NormalisedFolder(chosen);
  host_.Refresh();
  host_.Yield();
  // The box already shows the choice; the log tells why it will be gone at the next start.
  if (std::optional<Failure> failure = settings_.Write(key, box)) engine_.Report(*failure);
}

void FrmMain::Command2Click() {
  engine_.AutoBackup();
  host_.Yield();
  host_.Yield();
}

void FrmMain::QueryUnload() {
  host_.EndProgram();
}
