#pragma once
// The main form over the real disk and its restore window opened on it: for the POSIX tests
// that plant backup folders and check the rows the window lists for them.
#include <gtest/gtest.h>

#include <vector>

#include "app/frm_restore.h"
#include "fake_form_host.h"
#include "fake_restore_host.h"

struct RestoreWindow {
  RestoreWindow(FileSystem& fs, Clock& clock, const ProgramFiles& program)
      : form(ui, fs, clock, program), window(host, form, fs, clock) {}

  // Loads the form, then the window, each until the jobs it started have been handled.
  ::testing::AssertionResult Open() {
    form.Load();
    if (!ui.Settle(form)) return ::testing::AssertionFailure() << "the form's load never settled";
    window.Load();
    if (!ui.Settle(form)) return ::testing::AssertionFailure() << "the list never settled";
    return ::testing::AssertionSuccess();
  }
  const std::vector<FrmRestore::Row>& Rows() const { return window.Rows(); }

  FakeFormHost ui;
  FrmMain form;
  FakeRestoreHost host;
  FrmRestore window;
};
