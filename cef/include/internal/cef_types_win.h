// Structures of the CEF interface that hold Windows handles.
#pragma once

#include <windows.h>

#include "include/internal/cef_string.h"

#define cef_cursor_handle_t HCURSOR
#define cef_event_handle_t MSG*
#define cef_window_handle_t HWND
#define kNullCursorHandle NULL
#define kNullEventHandle NULL
#define kNullWindowHandle NULL

typedef struct _cef_main_args_t {
    HINSTANCE instance;
} cef_main_args_t;

// Where and how a browser's window is made: a child, a popup or windowless. window is the handle the browser
// got, set by the engine.
typedef struct _cef_window_info_t {
    DWORD ex_style;
    cef_string_t window_name;
    DWORD style;
    int x;
    int y;
    int width;
    int height;
    cef_window_handle_t parent_window;
    HMENU menu;
    int windowless_rendering_enabled;
    cef_window_handle_t window;
} cef_window_info_t;
