#pragma once

// Resource ids shared by resources.rc and the C++ code.
#define IDI_PROGRAM 1
