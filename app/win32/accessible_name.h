#pragma once

#include <windows.h>

#include <string>

// Gives a control the name screen readers say for it, where its own text does not tell (a
// box has none, a browse button reads "..."). Through the system's annotation service where
// it takes one, as on Windows; else, as under Wine, whose service takes none, the control
// answers screen readers' requests (WM_GETOBJECT) with its standard accessible object under
// this name.
void GiveAccessibleName(HWND control, const std::wstring& name);
