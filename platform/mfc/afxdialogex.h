#pragma once

#include "afxwin.h"
#include "afx/dialog_ex.h"
