#pragma once

#include <QAbstractNativeEventFilter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/frm_main.h"
#include "app/qt/desktop_notifier.h"
#include "app/qt/restore_window.h"
#include "app/qt/tray_icon.h"

// The main window on Qt Widgets. It only maps: widgets and timers onto FrmMain, and the
// toolkit's event loop, folder dialog and process end onto FormHost. FrmMain decides.
class MainWindow : public QWidget, public FormHost, private QAbstractNativeEventFilter {
 public:
  MainWindow(FileSystem& fs, Clock& clock, const ProgramFiles& files);
  ~MainWindow() override;

  FrmMain& form() { return form_; }
  // Runs the form's load handler, then shows the window centred and minimized.
  void Start();
  // Restores the window from minimized, raises and activates it: what a second start of the
  // program from the same folder asks for instead of running beside this one.
  void BringToFront();

  // FormHost
  std::string BrowseForFolder(const std::string& title) override;
  void EndProgram() override;
  void Refresh() override;
  // Through the desktop's notification service, else as a balloon from the tray icon.
  void Notify(const Notice& notice) override;
  void Wake() override;

  TrayIcon& tray() { return *tray_; }
  // Opens the restore window, made the first time and kept until the program ends: the jobs
  // of its restores report to it.
  void ShowRestore();
  // nullptr until first opened.
  RestoreWindow* restore_window() { return restore_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Return and Enter press the default button, as in a Windows dialog; a focused button passes
  // them on, Space presses it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  // A close request while the folder picker is open: Qt drops those of a window that a modal
  // dialog blocks, so the X server's are looked at before Qt takes them.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  // Each widget beside the row of the layout table that describes it.
  struct Shown {
    const layout::Control* design;
    QWidget* widget;
  };

  FrmMain form_;
  FileSystem& fs_;
  Clock& clock_;
  QTimer* timer1_;
  QTimer* timer2_;
  std::vector<Shown> controls_;
  QPushButton* default_button_ = nullptr;
  TrayIcon* tray_ = nullptr;
  RestoreWindow* restore_ = nullptr;
  DesktopNotifier* notifier_ = nullptr;
  // The atoms of the window manager's close request; 0 where there is no X server.
  std::uint32_t wm_protocols_ = 0;
  std::uint32_t wm_delete_window_ = 0;
};
