// Structures of the CEF interface with their defaults (zero and empty), and the Windows-specific ones.
#pragma once

#include <windows.h>

#include <map>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_types_win.h"

// Handle aliases with the same types as the cef_*_handle_t macros of cef_types_win.h.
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

// Ordered by CefString::operator<, that is, compare() on UTF-16 code units, so "Accept" sorts
// before "accept". Being a multimap, it keeps every value given for the same key.
typedef std::multimap<CefString, CefString> CefStringMultimap;

class CefMainArgs : public cef_main_args_t {
public:
    CefMainArgs() : cef_main_args_t() {}
    explicit CefMainArgs(HINSTANCE hInstance) : cef_main_args_t() { instance = hInstance; }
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

// Copy, clear and initialise a C structure whose string members are listed in traits::strings.
template <class S, size_t N>
void CefStructCopyFields(const S* src, S* target, bool copy, cef_string_t S::*const (&strings)[N]) {
    // Required for a self-copy. cef_string_set frees its output before it reads the source, and in
    // a self-copy the source and output are the same string, so the text would be read after it
    // was freed.
    if (src == target) return;
    // Saves the target's own string structures, because the bitwise copy below overwrites them
    // with the source's pointers.
    cef_string_t kept[N];
    for (size_t i = 0; i < N; ++i) kept[i] = target->*strings[i];
    *target = *src;
    for (size_t i = 0; i < N; ++i) {
        const cef_string_t& from = src->*strings[i];
        // The target's string is restored before the set, so that cef_string_set frees the
        // target's old text and never the source's. With copy true the target gets its own copy;
        // with copy false it refers to the source's text.
        target->*strings[i] = kept[i];
        cef_string_set(from.str, from.length, &(target->*strings[i]), copy);
    }
}

template <class S, size_t N>
void CefStructClearStrings(S* s, cef_string_t S::*const (&strings)[N]) {
    // Frees each listed string. The non-string members keep their values.
    for (size_t i = 0; i < N; ++i) cef_string_clear(&(s->*strings[i]));
}

// A C structure with the strings it holds owned: copies copy them, destruction frees them. AttachTo lets the
// object stand for a structure it does not own (nothing is freed then) until DetachTo hands the contents back.
template <class traits>
class CefStructBase : public traits::struct_type {
public:
    typedef typename traits::struct_type struct_type;

    CefStructBase() : attached_to_(nullptr) { Init(); }
    CefStructBase(const CefStructBase& r) : attached_to_(nullptr) {
        Init();
        // copy is true, so every string of the new object owns its text regardless of what r does
        // with its own.
        traits::set(&r, this, true);
    }
    CefStructBase(const struct_type& r) : attached_to_(nullptr) {
        Init();
        traits::set(&r, this, true);
    }
    // While attached, the strings belong to the attached structure, so nothing is freed.
    virtual ~CefStructBase() {
        if (!attached_to_) traits::clear(this);
    }

    void Reset() {
        traits::clear(this);
        Init();
    }
    // Frees its own strings only when it is not already attached, because while attached they are
    // the source's. The bitwise copy then makes this object's strings point at the source's text
    // without owning it.
    void AttachTo(struct_type& source) {
        if (!attached_to_) traits::clear(this);
        attached_to_ = &source;
        *static_cast<struct_type*>(this) = source;
    }
    void DetachTo(struct_type& target) {
        // Clearing an attached source here would free the very text being handed back, so only a
        // different target is cleared. Init afterwards forgets the pointers so that the destructor
        // cannot free what the target now holds.
        if (attached_to_ != &target) traits::clear(&target);
        target = *static_cast<struct_type*>(this);
        Init();
    }
    // With copy false, the strings refer to the source's text, so source must outlive every use of
    // this object.
    void Set(const struct_type& source, bool copy) { traits::set(&source, this, copy); }

    // Both assignments copy the strings. attached_to_ is left as it was.
    CefStructBase& operator=(const CefStructBase& s) { return operator=(static_cast<const struct_type&>(s)); }
    CefStructBase& operator=(const struct_type& s) {
        Set(s, true);
        return *this;
    }

protected:
    // Value-initialising zeroes every member and empties every string without freeing it. Reset
    // therefore clears before it calls Init, and calling Init alone on owned strings would lose
    // them. traits::init then sets members such as size.
    void Init() {
        *static_cast<struct_type*>(this) = struct_type();
        attached_to_ = nullptr;
        traits::init(this);
    }

    struct_type* attached_to_;
};

struct CefWindowInfoTraits {
    typedef cef_window_info_t struct_type;
    // The only string member, which is what clear and set walk.
    static constexpr cef_string_t struct_type::*strings[] = {&struct_type::window_name};
    static void init(struct_type*) {}
    static void clear(struct_type* s) { CefStructClearStrings(s, strings); }
    static void set(const struct_type* src, struct_type* target, bool copy) {
        CefStructCopyFields(src, target, copy, strings);
    }
};

// Window information of a browser: child, popup or windowless.
class CefWindowInfo : public CefStructBase<CefWindowInfoTraits> {
public:
    typedef CefStructBase<CefWindowInfoTraits> parent;
    CefWindowInfo() : parent() {}
    explicit CefWindowInfo(const cef_window_info_t& r) : parent(r) {}
    explicit CefWindowInfo(const CefWindowInfo& r) : parent(r) {}
    CefWindowInfo& operator=(const CefWindowInfo&) = default;

    // Width and height come from the rectangle's corners. For example, {left 10, top 20, right
    // 410, bottom 320} gives x 10, y 20, width 400 and height 300. window_name is left as it was.
    void SetAsChild(CefWindowHandle parent, RECT windowRect) {
        style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
        parent_window = parent;
        x = windowRect.left;
        y = windowRect.top;
        width = windowRect.right - windowRect.left;
        height = windowRect.bottom - windowRect.top;
    }
    // The name is copied, so the structure owns it. OnPopupRequest calls this with a null parent
    // and an empty name, then replaces the CW_USEDEFAULT geometry with whatever the page set.
    void SetAsPopup(CefWindowHandle parent, const CefString& windowName) {
        style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
        parent_window = parent;
        x = CW_USEDEFAULT;
        y = CW_USEDEFAULT;
        width = CW_USEDEFAULT;
        height = CW_USEDEFAULT;
        cef_string_copy(windowName.c_str(), windowName.length(), &window_name);
    }
    // Only the flag and the parent change. style and geometry keep their earlier values.
    void SetAsWindowless(CefWindowHandle parent) {
        windowless_rendering_enabled = TRUE;
        parent_window = parent;
    }
};

struct CefSettingsTraits {
    typedef cef_settings_t struct_type;
    static constexpr cef_string_t struct_type::*strings[] = {
        &struct_type::browser_subprocess_path, &struct_type::framework_dir_path, &struct_type::cache_path,
        &struct_type::user_data_path, &struct_type::user_agent, &struct_type::product_version, &struct_type::locale,
        &struct_type::log_file, &struct_type::javascript_flags, &struct_type::resources_dir_path,
        &struct_type::locales_dir_path, &struct_type::accept_language_list};
    // size is set to sizeof(cef_settings_t) on every Init, including after Reset.
    static void init(struct_type* s) { s->size = sizeof(struct_type); }
    static void clear(struct_type* s) { CefStructClearStrings(s, strings); }
    static void set(const struct_type* src, struct_type* target, bool copy) {
        CefStructCopyFields(src, target, copy, strings);
    }
};
typedef CefStructBase<CefSettingsTraits> CefSettings;

struct CefBrowserSettingsTraits {
    typedef cef_browser_settings_t struct_type;
    static constexpr cef_string_t struct_type::*strings[] = {
        &struct_type::standard_font_family, &struct_type::fixed_font_family, &struct_type::serif_font_family,
        &struct_type::sans_serif_font_family, &struct_type::cursive_font_family, &struct_type::fantasy_font_family,
        &struct_type::default_encoding, &struct_type::accept_language_list};
    // As for the process settings, size is sizeof(cef_browser_settings_t) after each Init.
    static void init(struct_type* s) { s->size = sizeof(struct_type); }
    static void clear(struct_type* s) { CefStructClearStrings(s, strings); }
    static void set(const struct_type* src, struct_type* target, bool copy) {
        CefStructCopyFields(src, target, copy, strings);
    }
};
typedef CefStructBase<CefBrowserSettingsTraits> CefBrowserSettings;

struct CefCookieTraits {
    typedef cef_cookie_t struct_type;
    static constexpr cef_string_t struct_type::*strings[] = {&struct_type::name, &struct_type::value,
                                                             &struct_type::domain, &struct_type::path};
    // A cookie has no size member, so there is nothing to set beyond zero.
    static void init(struct_type*) {}
    static void clear(struct_type* s) { CefStructClearStrings(s, strings); }
    static void set(const struct_type* src, struct_type* target, bool copy) {
        CefStructCopyFields(src, target, copy, strings);
    }
};
typedef CefStructBase<CefCookieTraits> CefCookie;

// Features a page asked for in window.open; each value counts only when its *Set flag is 1.
struct CefPopupFeatures {
    // The bars default to visible (1) and each *Set flag to 0. OnPopupRequest sets a flag only
    // when the page gave that value as an integer.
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
    // Defaults: a raw key-down with no modifiers and no characters.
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
