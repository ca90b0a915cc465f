// The MFC classes the client uses, written over Win32. Client code includes this as it would MFC's.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include "afx/object.h"
#include "afx/cmd_target.h"
#include "afx/string.h"
#include "afx/geometry.h"
#include "afx/gdi.h"
#include "afx/file.h"
#include "afx/image_list.h"
#include "afx/wnd.h"
#include "afx/message_map.h"
#include "afx/dialog.h"
#include "afx/win_thread.h"
#include "afx/win_app.h"

#ifndef afx_msg
#define afx_msg
#endif

#ifndef ID_HELP
#define ID_HELP 0xE146
#endif
