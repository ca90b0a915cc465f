// Structures of the CEF interface with their defaults (zero and empty), and the Windows-specific ones.
#pragma once

#include <windows.h>

#include <map>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

typedef HWND CefWindowHandle;
typedef MSG* CefEventHandle;
typedef HCURSOR CefCursorHandle;

typedef cef_process_id_t CefProcessId;
typedef cef_thread_id_t CefThreadId;
typedef cef_value_type_t CefValueType;
typedef cef_transition_type_t CefTransitionType;
typedef cef_errorcode_t CefErrorCode;  // CEF's load handler names it ErrorCode
typedef cef_termination_status_t TerminationStatus;
typedef cef_urlrequest_status_t CefURLRequestStatus;
typedef cef_window_open_disposition_t CefWindowOpenDisposition;
typedef cef_resource_type_t CefResourceType;

typedef std::multimap<CefString, CefString> CefStringMultimap;

class CefMainArgs {
public:
    CefMainArgs() : instance(nullptr) {}
    explicit CefMainArgs(HINSTANCE hInstance) : instance(hInstance) {}
    HINSTANCE instance;
};

struct CefRect {
    CefRect() : x(0), y(0), width(0), height(0) {}
    CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
    int x, y, width, height;
};

struct CefPoint {
    CefPoint() : x(0), y(0) {}
    CefPoint(int x_, int y_) : x(x_), y(y_) {}
    int x, y;
};

struct CefSize {
    CefSize() : width(0), height(0) {}
    CefSize(int w, int h) : width(w), height(h) {}
    int width, height;
};

// Window information of a browser: child, popup or windowless.
class CefWindowInfo {
public:
    CefWindowInfo()
        : ex_style(0), style(0), x(0), y(0), width(0), height(0), parent_window(nullptr), menu(nullptr),
          windowless_rendering_enabled(0), transparent_painting_enabled(0), window(nullptr) {}

    void SetAsChild(CefWindowHandle parent, RECT windowRect) {
        style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
        parent_window = parent;
        x = windowRect.left;
        y = windowRect.top;
        width = windowRect.right - windowRect.left;
        height = windowRect.bottom - windowRect.top;
    }

    void SetAsPopup(CefWindowHandle parent, const CefString& windowName) {
        style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
        parent_window = parent;
        x = CW_USEDEFAULT;
        y = CW_USEDEFAULT;
        width = CW_USEDEFAULT;
        height = CW_USEDEFAULT;
        window_name = windowName;
    }

    void SetAsWindowless(CefWindowHandle parent) {
        windowless_rendering_enabled = 1;
        parent_window = parent;
    }

    DWORD ex_style;
    CefString window_name;
    DWORD style;
    int x;
    int y;
    int width;
    int height;
    CefWindowHandle parent_window;
    HMENU menu;
    int windowless_rendering_enabled;
    int transparent_painting_enabled;
    CefWindowHandle window;  // set by the engine once the window exists
};

struct CefSettings {
    CefSettings()
        : size(sizeof(CefSettings)), single_process(0), no_sandbox(0), multi_threaded_message_loop(0),
          external_message_pump(0), windowless_rendering_enabled(0), command_line_args_disabled(0),
          persist_session_cookies(0), persist_user_preferences(0), log_severity(LOGSEVERITY_DEFAULT),
          pack_loading_disabled(0), remote_debugging_port(0), uncaught_exception_stack_size(0),
          ignore_certificate_errors(0), enable_net_security_expiration(0), background_color(0) {}

    size_t size;
    int single_process;
    int no_sandbox;
    CefString browser_subprocess_path;
    int multi_threaded_message_loop;
    int external_message_pump;
    int windowless_rendering_enabled;
    int command_line_args_disabled;
    CefString cache_path;
    CefString user_data_path;
    int persist_session_cookies;
    int persist_user_preferences;
    CefString user_agent;
    CefString product_version;
    CefString locale;
    CefString log_file;
    cef_log_severity_t log_severity;
    CefString javascript_flags;
    CefString resources_dir_path;
    CefString locales_dir_path;
    int pack_loading_disabled;
    int remote_debugging_port;
    int uncaught_exception_stack_size;
    int ignore_certificate_errors;
    int enable_net_security_expiration;
    cef_color_t background_color;
    CefString accept_language_list;
};

struct CefBrowserSettings {
    CefBrowserSettings()
        : size(sizeof(CefBrowserSettings)), windowless_frame_rate(0), default_font_size(0),
          default_fixed_font_size(0), minimum_font_size(0), minimum_logical_font_size(0),
          remote_fonts(STATE_DEFAULT), javascript(STATE_DEFAULT), javascript_close_windows(STATE_DEFAULT),
          javascript_access_clipboard(STATE_DEFAULT), javascript_dom_paste(STATE_DEFAULT),
          plugins(STATE_DEFAULT), universal_access_from_file_urls(STATE_DEFAULT),
          file_access_from_file_urls(STATE_DEFAULT), web_security(STATE_DEFAULT), image_loading(STATE_DEFAULT),
          image_shrink_standalone_to_fit(STATE_DEFAULT), text_area_resize(STATE_DEFAULT),
          tab_to_links(STATE_DEFAULT), local_storage(STATE_DEFAULT), databases(STATE_DEFAULT),
          application_cache(STATE_DEFAULT), webgl(STATE_DEFAULT), background_color(0) {}

    size_t size;
    int windowless_frame_rate;
    CefString standard_font_family;
    CefString fixed_font_family;
    CefString serif_font_family;
    CefString sans_serif_font_family;
    CefString cursive_font_family;
    CefString fantasy_font_family;
    int default_font_size;
    int default_fixed_font_size;
    int minimum_font_size;
    int minimum_logical_font_size;
    CefString default_encoding;
    cef_state_t remote_fonts;
    cef_state_t javascript;
    cef_state_t javascript_close_windows;
    cef_state_t javascript_access_clipboard;
    cef_state_t javascript_dom_paste;
    cef_state_t plugins;
    cef_state_t universal_access_from_file_urls;
    cef_state_t file_access_from_file_urls;
    cef_state_t web_security;
    cef_state_t image_loading;
    cef_state_t image_shrink_standalone_to_fit;
    cef_state_t text_area_resize;
    cef_state_t tab_to_links;
    cef_state_t local_storage;
    cef_state_t databases;
    cef_state_t application_cache;
    cef_state_t webgl;
    cef_color_t background_color;
    CefString accept_language_list;
};

// Features a page asked for in window.open; each value counts only when its *Set flag is 1.
struct CefPopupFeatures {
    CefPopupFeatures()
        : x(0), xSet(0), y(0), ySet(0), width(0), widthSet(0), height(0), heightSet(0), menuBarVisible(1),
          statusBarVisible(1), toolBarVisible(1), scrollbarsVisible(1) {}
    int x;
    int xSet;
    int y;
    int ySet;
    int width;
    int widthSet;
    int height;
    int heightSet;
    int menuBarVisible;
    int statusBarVisible;
    int toolBarVisible;
    int scrollbarsVisible;
};

struct CefKeyEvent {
    CefKeyEvent()
        : type(KEYEVENT_RAWKEYDOWN), modifiers(0), windows_key_code(0), native_key_code(0), is_system_key(0),
          character(0), unmodified_character(0), focus_on_editable_field(0) {}
    cef_key_event_type_t type;
    uint32 modifiers;
    int windows_key_code;
    int native_key_code;
    int is_system_key;
    char16 character;
    char16 unmodified_character;
    int focus_on_editable_field;
};
