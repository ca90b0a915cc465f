// Plain types, enumerations and constants of the CEF interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/internal/cef_string.h"
#include "include/internal/cef_time.h"

// Fixed-width aliases. int64 carries frame identifiers, which BrowserHostImpl builds with the
// browser id in the high 32 bits, so browser 3's main frame is (3 << 32) | 1 = 0x0000000300000001.
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// PID_BROWSER is 0 and PID_RENDERER 1. BrowserHostImpl::SendProcessMessage takes only PID_RENDERER
// as a target and returns false for any other value.
typedef enum {
    PID_BROWSER,
    PID_RENDERER,
} cef_process_id_t;

// Thread names for CefCurrentlyOn, CefPostTask and CefDeleteOnThread. The CEF_REQUIRE_*_THREAD
// macros check only TID_UI, TID_IO, TID_FILE and TID_RENDERER.
typedef enum {
    TID_UI,
    TID_DB,
    TID_FILE,
    TID_FILE_USER_BLOCKING,
    TID_PROCESS_LAUNCHER,
    TID_CACHE,
    TID_IO,
    TID_RENDERER,
} cef_thread_id_t;

typedef enum {
    LOGSEVERITY_DEFAULT,
    LOGSEVERITY_VERBOSE,
    // An alias, so VERBOSE and DEBUG are both 1 and INFO continues at 2. A switch cannot carry
    // case labels for both names, because the values are duplicates. DISABLE jumps to 99, past the
    // others (0 to 4).
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO,
    LOGSEVERITY_WARNING,
    LOGSEVERITY_ERROR,
    LOGSEVERITY_DISABLE = 99
} cef_log_severity_t;

typedef enum {
    // STATE_DEFAULT is zero, so a value-initialised cef_browser_settings_t, as CefStructBase::Init
    // makes it, has every cef_state_t member at STATE_DEFAULT.
    STATE_DEFAULT = 0,
    STATE_ENABLED,
    STATE_DISABLED,
} cef_state_t;

typedef enum {
    RV_CANCEL = 0,
    RV_CONTINUE,
    RV_CONTINUE_ASYNC,
} cef_return_value_t;

// OnRendererGone casts RendererHost::TerminationStatus() straight to this type. The integers must
// therefore keep these positions: 0, 1 and 2.
typedef enum {
    TS_ABNORMAL_TERMINATION,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
} cef_termination_status_t;

typedef enum {
    UR_UNKNOWN,
    UR_SUCCESS,
    UR_IO_PENDING,
    UR_CANCELED,
    UR_FAILED,
} cef_urlrequest_status_t;

typedef enum {
    // These tags also mark each NodePtr on the renderer channel. StrOf, IntOf and IdOf check the
    // tag before reading, so a key of the wrong type reads as empty or as the default rather than
    // being misread.
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST,
} cef_value_type_t;

// OnPopupRequest passes WOD_NEW_POPUP when the page's features dictionary has a nonzero "any", and
// WOD_NEW_FOREGROUND_TAB otherwise.
typedef enum {
    WOD_UNKNOWN,
    WOD_CURRENT_TAB,
    WOD_SINGLETON_TAB,
    WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB,
    WOD_NEW_POPUP,
    WOD_NEW_WINDOW,
    WOD_SAVE_TO_DISK,
    WOD_OFF_THE_RECORD,
    WOD_IGNORE_ACTION
} cef_window_open_disposition_t;

// Chromium's page transition values: a source in the low byte and qualifier flags above it.
typedef enum {
    // The source is the low byte, read with & TT_SOURCE_MASK. GoBack sends TT_EXPLICIT |
    // TT_FORWARD_BACK_FLAG = 0x01000001, whose source is 1. Commit compares the source with
    // TT_RELOAD to decide whether a history entry is kept.
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_AUTO_SUBFRAME = 3,
    TT_MANUAL_SUBFRAME = 4,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
    TT_SOURCE_MASK = 0xFF,
    TT_BLOCKED_FLAG = 0x00800000,
    TT_FORWARD_BACK_FLAG = 0x01000000,
    TT_CHAIN_START_FLAG = 0x10000000,
    TT_CHAIN_END_FLAG = 0x20000000,
    TT_CLIENT_REDIRECT_FLAG = 0x40000000,
    // These are cast to int because 0x80000000 and the masks below exceed INT_MAX.
    // TT_IS_REDIRECT_MASK is the client and server redirect flags together, 0x40000000 |
    // 0x80000000. TT_QUALIFIER_MASK is the complement of TT_SOURCE_MASK.
    TT_SERVER_REDIRECT_FLAG = (int)0x80000000,
    TT_IS_REDIRECT_MASK = (int)0xC0000000,
    TT_QUALIFIER_MASK = (int)0xFFFFFF00,
} cef_transition_type_t;

// Chromium's network error codes, as the load handler reports them.
typedef enum {
    // BrowserHostImpl reports the following codes. ERR_ABORTED is used when a pending navigation
    // is superseded or stopped. ERR_ACCESS_DENIED is used when MayReach refuses a file: URL.
    // ERR_FILE_TOO_BIG is used when an answer cannot go to the renderer.
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_INVALID_ARGUMENT = -4,
    ERR_INVALID_HANDLE = -5,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_FILE_TOO_BIG = -8,
    ERR_UNEXPECTED = -9,
    ERR_ACCESS_DENIED = -10,
    ERR_NOT_IMPLEMENTED = -11,
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_ABORTED = -103,
    ERR_CONNECTION_FAILED = -104,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_ADDRESS_INVALID = -108,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_SSL_CLIENT_AUTH_CERT_NEEDED = -110,
    ERR_TUNNEL_CONNECTION_FAILED = -111,
    ERR_NO_SSL_VERSIONS_ENABLED = -112,
    ERR_SSL_VERSION_OR_CIPHER_MISMATCH = -113,
    ERR_SSL_RENEGOTIATION_REQUESTED = -114,
    ERR_CONNECTION_TIMED_OUT = -118,
    ERR_PROXY_CONNECTION_FAILED = -130,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_CONTAINS_ERRORS = -203,
    ERR_CERT_NO_REVOCATION_MECHANISM = -204,
    ERR_CERT_UNABLE_TO_CHECK_REVOCATION = -205,
    ERR_CERT_REVOKED = -206,
    ERR_CERT_INVALID = -207,
    ERR_CERT_END = -208,
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
    ERR_UNSAFE_REDIRECT = -311,
    ERR_UNSAFE_PORT = -312,
    ERR_INVALID_RESPONSE = -320,
    ERR_INVALID_CHUNKED_ENCODING = -321,
    ERR_METHOD_NOT_SUPPORTED = -322,
    ERR_UNEXPECTED_PROXY_AUTH = -323,
    ERR_EMPTY_RESPONSE = -324,
    ERR_RESPONSE_HEADERS_TOO_BIG = -325,
    ERR_CACHE_MISS = -400,
    ERR_INSECURE_RESPONSE = -501,
} cef_errorcode_t;

typedef enum {
    // Bit flags, combinable with |. An editable selection, for example, is CM_TYPEFLAG_SELECTION |
    // CM_TYPEFLAG_EDITABLE = 0x30.
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
} cef_context_menu_type_flags_t;

typedef enum {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_RELOAD_NOCACHE = 103,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_DELETE = 115,
    MENU_ID_SELECT_ALL = 116,
    MENU_ID_FIND = 130,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
    MENU_ID_SPELLCHECK_SUGGESTION_0 = 200,
    MENU_ID_SPELLCHECK_SUGGESTION_1 = 201,
    MENU_ID_SPELLCHECK_SUGGESTION_2 = 202,
    MENU_ID_SPELLCHECK_SUGGESTION_3 = 203,
    MENU_ID_SPELLCHECK_SUGGESTION_4 = 204,
    // LAST aliases SUGGESTION_4, so the five suggestion ids run 200 to 204 and a loop up to LAST
    // includes 204.
    MENU_ID_SPELLCHECK_SUGGESTION_LAST = 204,
    MENU_ID_NO_SPELLING_SUGGESTIONS = 205,
    MENU_ID_ADD_TO_DICTIONARY = 206,
    // Bounds of the range of ids left for the application's own menu items, 26500 to 28500.
    MENU_ID_USER_FIRST = 26500,
    MENU_ID_USER_LAST = 28500,
} cef_menu_id_t;

typedef enum {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
} cef_event_flags_t;

typedef enum {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN,
    KEYEVENT_KEYUP,
    KEYEVENT_CHAR
} cef_key_event_type_t;

typedef enum {
    // EVERY sets each bit except the sign bit, so it contains every flag listed above.
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_DELETE = 32,
    DRAG_OPERATION_EVERY = 0x7fffffff
} cef_drag_operations_mask_t;

typedef enum {
    // Navigate uses MAIN_FRAME or SUB_FRAME depending on the frame. An XMLHttpRequest uses XHR. A
    // "fetch" casts the renderer's integer to this type and defaults to SUB_RESOURCE, so the order
    // of these values must match what the renderer sends.
    RESOURCE_TYPE_MAIN_FRAME = 0,
    RESOURCE_TYPE_SUB_FRAME,
    RESOURCE_TYPE_STYLESHEET,
    RESOURCE_TYPE_SCRIPT,
    RESOURCE_TYPE_IMAGE,
    RESOURCE_TYPE_FONT_RESOURCE,
    RESOURCE_TYPE_SUB_RESOURCE,
    RESOURCE_TYPE_OBJECT,
    RESOURCE_TYPE_MEDIA,
    RESOURCE_TYPE_WORKER,
    RESOURCE_TYPE_SHARED_WORKER,
    RESOURCE_TYPE_PREFETCH,
    RESOURCE_TYPE_FAVICON,
    RESOURCE_TYPE_XHR,
    RESOURCE_TYPE_PING,
    RESOURCE_TYPE_SERVICE_WORKER,
    RESOURCE_TYPE_CSP_REPORT,
    RESOURCE_TYPE_PLUGIN_RESOURCE,
} cef_resource_type_t;

typedef enum {
    // Bit flags. Navigate sets UR_FLAG_SKIP_CACHE only for a navigation with skipCache, which
    // ReloadIgnoreCache requests.
    UR_FLAG_NONE = 0,
    UR_FLAG_SKIP_CACHE = 1 << 0,
    UR_FLAG_ALLOW_CACHED_CREDENTIALS = 1 << 1,
    UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 3,
    UR_FLAG_NO_DOWNLOAD_DATA = 1 << 6,
    UR_FLAG_NO_RETRY_ON_5XX = 1 << 7,
} cef_urlrequest_flags_t;

typedef uint32 cef_color_t;

typedef enum {
    NAVIGATION_LINK_CLICKED = 0,
    NAVIGATION_FORM_SUBMITTED,
    NAVIGATION_BACK_FORWARD,
    NAVIGATION_RELOAD,
    NAVIGATION_FORM_RESUBMITTED,
    NAVIGATION_OTHER,
} cef_navigation_type_t;

// Settings of the whole process, given to CefInitialize. size is the structure's size.
typedef struct _cef_settings_t {
    // Every cef_string_t member below must also appear in CefSettingsTraits::strings. An unlisted
    // one would be copied bit for bit by CefStructCopyFields, leaving two structures with one
    // buffer, and it would never be cleared.
    size_t size;
    int single_process;
    int no_sandbox;
    cef_string_t browser_subprocess_path;
    cef_string_t framework_dir_path;
    int multi_threaded_message_loop;
    int external_message_pump;
    int windowless_rendering_enabled;
    int command_line_args_disabled;
    cef_string_t cache_path;
    cef_string_t user_data_path;
    int persist_session_cookies;
    int persist_user_preferences;
    cef_string_t user_agent;
    cef_string_t product_version;
    cef_string_t locale;
    cef_string_t log_file;
    cef_log_severity_t log_severity;
    cef_string_t javascript_flags;
    cef_string_t resources_dir_path;
    cef_string_t locales_dir_path;
    int pack_loading_disabled;
    int remote_debugging_port;
    int uncaught_exception_stack_size;
    int ignore_certificate_errors;
    int enable_net_security_expiration;
    cef_color_t background_color;
    cef_string_t accept_language_list;
} cef_settings_t;

// Settings of one browser.
typedef struct _cef_browser_settings_t {
    // As with cef_settings_t, each cef_string_t member here must be listed in
    // CefBrowserSettingsTraits::strings so that copies own their text and clearing frees it.
    size_t size;
    int windowless_frame_rate;
    cef_string_t standard_font_family;
    cef_string_t fixed_font_family;
    cef_string_t serif_font_family;
    cef_string_t sans_serif_font_family;
    cef_string_t cursive_font_family;
    cef_string_t fantasy_font_family;
    int default_font_size;
    int default_fixed_font_size;
    int minimum_font_size;
    int minimum_logical_font_size;
    cef_string_t default_encoding;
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
    cef_string_t accept_language_list;
} cef_browser_settings_t;

// One cookie. domain is ".x.com" for a domain cookie and "x.com" for a host-only one; expires counts only with
// has_expires (a session cookie has none).
typedef struct _cef_cookie_t {
    // The four strings are listed in CefCookieTraits::strings. CefCookieTraits::init sets nothing,
    // so a default CefCookie has has_expires 0, which is a session cookie.
    cef_string_t name;
    cef_string_t value;
    cef_string_t domain;
    cef_string_t path;
    int secure;
    int httponly;
    cef_time_t creation;
    cef_time_t last_access;
    int has_expires;
    cef_time_t expires;
} cef_cookie_t;
