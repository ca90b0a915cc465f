#pragma once

#include "afxwin.h"
#include "afx/win_app_ex.h"
