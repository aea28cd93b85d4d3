#pragma once

#include <QDialog>
#include <vector>

#include "app/frm_restore.h"

class QLabel;
class QPushButton;
class QTreeWidget;

// The restore window on Qt Widgets: a dialog with the backups in a three-column list, the
// status and two buttons, walked from restore_layout's table. It only maps, as the main window
// does: the widgets onto FrmRestore, the confirmation onto a question box.
class RestoreWindow : public QDialog, public RestoreHost {
 public:
  // owner is the main window, whose font, colours and DPI scaling it takes.
  RestoreWindow(FrmMain& form, FileSystem& fs, Clock& clock, QWidget* owner);

  // Shows the window in front, its list read anew.
  void Open();
  FrmRestore& form() { return form_; }

  // RestoreHost
  bool Confirm(const std::string& question) override;
  void Refresh() override;
  void Hide() override;

 protected:
  // Escape, and the title bar's close button, press Close.
  void reject() override;

 private:
  void BuildControls();
  void TakeSelection();

  FrmRestore form_;
  QTreeWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* restore_ = nullptr;
  std::vector<FrmRestore::Row> shown_rows_;
};
