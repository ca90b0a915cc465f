// Context menu model and default items, key events and their order, drag data and the drop target.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "paint/context_menu.h"
#include "paint/drag_data_impl.h"
#include "paint/drop_target.h"
#include "paint/key_event.h"
#include "paint_support.h"

using namespace cef_engine;

// --- Context menu ---

TEST(ContextMenuTest, ModelKeepsItemsByIndexAndCommand) {
    CefRefPtr<MenuModelImpl> m = new MenuModelImpl;
    // The model is addressed both by position and by command id.
    EXPECT_TRUE(m->AddItem(100, L"Back"));
    EXPECT_TRUE(m->AddSeparator());
    EXPECT_TRUE(m->AddItem(202, L"word"));
    // Inserting at 0 shifts the rest, giving first, Back, separator, word. That is why 202 ends up
    // at index 3.
    EXPECT_TRUE(m->InsertItemAt(0, 200, L"first"));
    // Index 9 lies past the end (the count is 3 here), so nothing is inserted.
    EXPECT_FALSE(m->InsertItemAt(9, 1, L"past the end"));
    ASSERT_EQ(4, m->GetCount());
    EXPECT_EQ(0, m->GetIndexOf(200));
    EXPECT_EQ(3, m->GetIndexOf(202));
    EXPECT_EQ(-1, m->GetIndexOf(999));
    // A separator reports command id -1.
    EXPECT_EQ(-1, m->GetCommandIdAt(2));  // the separator
    EXPECT_EQ(L"Back", m->GetLabel(100).ToWString());
    EXPECT_EQ(L"word", m->GetLabelAt(3).ToWString());
    // An out-of-range index gives an empty label rather than an error.
    EXPECT_TRUE(m->GetLabelAt(7).empty());
    EXPECT_TRUE(m->SetEnabled(100, false));
    EXPECT_FALSE(m->IsEnabled(100));
    // Unknown command ids make the setters return false.
    EXPECT_FALSE(m->SetVisible(999, false));
    // Removing Back leaves first, separator, word. RemoveAt(5) is out of range, and RemoveAt(0)
    // drops "first", leaving two entries.
    EXPECT_TRUE(m->Remove(100));
    EXPECT_FALSE(m->RemoveAt(5));
    EXPECT_TRUE(m->RemoveAt(0));
    EXPECT_EQ(2, m->GetCount());
    EXPECT_TRUE(m->Clear());
    EXPECT_EQ(0, m->GetCount());
}

// For each kind of spot this checks the default menu's ids in order, which items are disabled, and
// the type flags that ContextMenuParamsImpl derives from the same spot.
TEST(ContextMenuTest, DefaultItemsAndTypeFlagsForEachSpot) {
    struct Case {
        const char* name;
        ContextMenuSpot spot;
        bool back, forward;
        // Separators appear as -1 because GetCommandIdAt gives -1 for them.
        std::vector<int> ids;  // -1: separator
        int flags;
        // The command ids expected to be disabled; every other id must be enabled.
        std::vector<int> disabled;
    };
    // The plain page has only pageUrl set. Each other spot copies it and adds the one field that
    // defines its case.
    ContextMenuSpot page;
    page.pageUrl = L"http://a.test/";
    ContextMenuSpot frame = page;
    frame.frameUrl = L"http://a.test/frame.html";
    ContextMenuSpot link = page;
    link.linkUrl = link.unfilteredLinkUrl = L"http://a.test/next";
    ContextMenuSpot image = page;
    image.sourceUrl = L"http://a.test/a.png";
    image.hasImageContents = true;
    ContextMenuSpot selection = page;
    selection.selectionText = L"words";
    ContextMenuSpot misspelled = page;
    misspelled.editable = true;
    misspelled.misspelledWord = L"teh";
    misspelled.suggestions = {L"the", L"ten", L"tea"};
    // With no pageUrl, the menu is empty and the flags are CM_TYPEFLAG_NONE.
    ContextMenuSpot blank;  // no document at all
    // Across the rows, 100 is disabled exactly when back is false and 101 exactly when forward is
    // false. Three suggestions give the ids 200 to 202.
    Case cases[] = {
        {"page", page, true, false, {100, 101, 102, -1, 132}, CM_TYPEFLAG_PAGE, {101}},
        {"frame",
         frame,
         false,
         false,
         {100, 101, 102, -1, 132},
         CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME,
         {100, 101}},
        {"link",
         link,
         true,
         true,
         {50100, 50104, -1, 100, 101, 102, -1, 132},
         CM_TYPEFLAG_PAGE | CM_TYPEFLAG_LINK,
         {}},
        {"image", image, true, true, {100, 101, 102, -1, 132}, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_MEDIA, {}},
        {"selection", selection, true, true, {113}, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, {}},
        {"misspelled",
         misspelled,
         true,
         true,
         {200, 201, 202, 206, -1, 110, 111, -1, 112, 113, 114, 115, -1, 116},
         CM_TYPEFLAG_PAGE | CM_TYPEFLAG_EDITABLE,
         {112, 113, 115}},
        {"blank", blank, true, true, {}, CM_TYPEFLAG_NONE, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CefRefPtr<MenuModelImpl> m = new MenuModelImpl;
        BuildDefaultContextMenu(c.spot, c.back, c.forward, m);
        std::vector<int> ids;
        for (int i = 0; i < m->GetCount(); ++i) ids.push_back(m->GetCommandIdAt(i));
        EXPECT_EQ(c.ids, ids);
        // Only real items are checked, since separators have no enabled state to query.
        for (int id : ids)
            if (id >= 0) {
                // An id must be disabled exactly when it is listed in c.disabled.
                bool off = std::find(c.disabled.begin(), c.disabled.end(), id) != c.disabled.end();
                EXPECT_EQ(!off, m->IsEnabled(id)) << id;
            }
        CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(c.spot);
        EXPECT_EQ(c.flags, (int)params->GetTypeFlags());
    }
    // Suggestions come back in the order the spot listed them.
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(misspelled);
    std::vector<CefString> suggestions;
    EXPECT_TRUE(params->GetDictionarySuggestions(suggestions));
    ASSERT_EQ(3u, suggestions.size());
    EXPECT_EQ(L"ten", suggestions[1].ToWString());
}

namespace {

// Set by the timer callback once it has found a visible popup menu.
bool g_menuSeen = false;
// "#32768" is the system class of popup menu windows. When one is visible, the callback records it
// and closes it with EndMenu, so the blocking RunNativeContextMenu call returns.
void CALLBACK CloseMenuSoon(HWND, UINT, UINT_PTR id, DWORD) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu && IsWindowVisible(menu)) {
        g_menuSeen = true;
        EndMenu();
        // Until a menu appears, the timer keeps firing every 20 ms. It stops itself only after
        // closing one.
        KillTimer(nullptr, id);
    }
}

}  // namespace

// A model with nothing visible must produce no native menu and show nothing. A real default menu
// must show and return 0 when dismissed.
TEST(ContextMenuTest, NativeMenuShowsOnlyWithItems) {
    HWND owner = CreateWindowExW(0, L"STATIC", L"menu owner", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
    CefRefPtr<MenuModelImpl> m = new MenuModelImpl;
    // A lone separator plus a hidden item leaves nothing visible.
    m->AddSeparator();
    m->AddItem(100, L"hidden");
    m->SetVisible(100, false);
    EXPECT_EQ(nullptr, CreateNativeMenu(m));  // nothing visible: no menu

    g_menuSeen = false;
    // The timer is armed anyway, so a menu shown by mistake would be closed and noticed.
    UINT_PTR timer = SetTimer(nullptr, 0, 20, CloseMenuSoon);
    EXPECT_EQ(0, RunNativeContextMenu(owner, POINT{20, 20}, m));
    MSG msg;
    // Pumps for 300 ms, giving the 20 ms timer about fifteen chances to spot a menu.
    DWORD until = GetTickCount() + 300;
    while (GetTickCount() < until)
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_FALSE(g_menuSeen);
    // The timer is still alive, because the callback only kills it after seeing a menu.
    KillTimer(nullptr, timer);

    BuildDefaultContextMenu(
        [] {
            ContextMenuSpot s;
            s.pageUrl = L"http://a.test/";
            return s;
        }(),
        true, true, m);
    HMENU native = CreateNativeMenu(m);
    ASSERT_TRUE(native);
    // The native menu has five entries, as many as the page row of the table above.
    EXPECT_EQ(5, GetMenuItemCount(native));
    DestroyMenu(native);
    g_menuSeen = false;
    // The timer id is not kept here, because the callback kills the timer itself.
    SetTimer(nullptr, 0, 20, CloseMenuSoon);
    // A menu closed with EndMenu picks no command and returns 0.
    EXPECT_EQ(0, RunNativeContextMenu(owner, POINT{20, 20}, m));  // dismissed
    EXPECT_TRUE(g_menuSeen);
    DestroyWindow(owner);
}

// --- Keys ---

namespace {

// Records the order of handler calls and copies each pre-event and its native message. Its return
// values and the shortcut flag are set per case.
struct KeyLog : CefKeyboardHandler {
    std::vector<std::string> calls;
    bool preResult = false, setShortcut = false, keyResult = false;
    std::vector<CefKeyEvent> events;
    std::vector<MSG> natives;
    bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& e, CefEventHandle os,
                       bool* shortcut) override {
        calls.push_back("pre");
        events.push_back(e);
        // On Windows the event handle is a MSG pointer. The message is copied so it can be checked
        // after the call.
        natives.push_back(*os);
        // Writing *shortcut marks the key as a keyboard shortcut, which changes the routing order.
        if (setShortcut) *shortcut = true;
        return preResult;
    }
    bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) override {
        calls.push_back("key");
        return keyResult;
    }
    IMPLEMENT_REFCOUNTING(KeyLog);
};

// Every message gets the same hwnd, which the routing test checks is passed through unchanged.
MSG KeyMsg(UINT message, WPARAM wp, LPARAM lp) {
    MSG m = {};
    m.hwnd = reinterpret_cast<HWND>(0x1234);
    m.message = message;
    m.wParam = wp;
    m.lParam = lp;
    return m;
}

}  // namespace

// Each keyboard message maps to an event type, key codes, a system flag, a character and
// modifiers. Non-keyboard messages are refused.
TEST(KeyEventTest, EventsFromNativeMessages) {
    // Clears the thread's keyboard state so the table's modifiers start at zero. SetKeyboardState
    // only affects the calling thread.
    BYTE state[256] = {};
    SetKeyboardState(state);
    struct {
        UINT message;
        WPARAM wp;
        LPARAM lp;
        cef_key_event_type_t type;
        int system;
        char16 character;
        uint32 modifiers;
    } cases[] = {
        {WM_KEYDOWN, 'A', 0x001E0001, KEYEVENT_RAWKEYDOWN, 0, 0, 0},
        {WM_KEYUP, VK_F11, (LPARAM)0xC0570001, KEYEVENT_KEYUP, 0, 0, 0},
        {WM_CHAR, 'a', 0x001E0001, KEYEVENT_CHAR, 0, 'a', 0},
        {WM_SYSKEYDOWN, VK_F4, 0x203E0001, KEYEVENT_RAWKEYDOWN, 1, 0, 0},
        {WM_SYSCHAR, 'x', 0x20000001, KEYEVENT_CHAR, 1, 'x', 0},
        {WM_KEYDOWN, VK_NUMPAD5, 0x004C0001, KEYEVENT_RAWKEYDOWN, 0, 0, EVENTFLAG_IS_KEY_PAD},
        {WM_KEYDOWN, VK_UP, 0x01480001, KEYEVENT_RAWKEYDOWN, 0, 0, 0},  // the arrow block, not the pad
        {WM_KEYDOWN, VK_CONTROL, 0x011D0001, KEYEVENT_RAWKEYDOWN, 0, 0, EVENTFLAG_IS_RIGHT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wp);
        CefKeyEvent e;
        ASSERT_TRUE(KeyEventFromMessage(KeyMsg(c.message, c.wp, c.lp), &e));
        EXPECT_EQ(c.type, e.type);
        // windows_key_code is wParam.
        EXPECT_EQ((int)c.wp, e.windows_key_code);
        // native_key_code is the whole lParam. A value such as 0xC0570001 compares as the same
        // negative int on both sides.
        EXPECT_EQ((int)c.lp, e.native_key_code);
        EXPECT_EQ(c.system, e.is_system_key);
        EXPECT_EQ(c.character, e.character);
        EXPECT_EQ(c.modifiers, e.modifiers);
    }
    CefKeyEvent e;
    // A mouse message is not a key message, so the conversion returns false.
    EXPECT_FALSE(KeyEventFromMessage(KeyMsg(WM_LBUTTONDOWN, 0, 0), &e));

    // Modifiers come from the keyboard state of the thread.
    state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    state[VK_CONTROL] = 0x80;
    state[VK_CAPITAL] = 0x01;
    SetKeyboardState(state);
    ASSERT_TRUE(KeyEventFromMessage(KeyMsg(WM_KEYDOWN, 'B', 0x00300001), &e));
    EXPECT_EQ((uint32)(EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_CAPS_LOCK_ON), e.modifiers);
    // Restores an empty state, so later tests do not see stuck modifiers.
    memset(state, 0, sizeof(state));
    SetKeyboardState(state);
}

// Without the shortcut flag, the page sees the key first and OnKeyEvent runs only if the page did
// not take it. With the flag, OnKeyEvent runs first and the page sees the key only if the handler
// declined. The result is true only when a handler consumed the key.
TEST(KeyEventTest, HandlerAndPageSeeKeysInCefOrder) {
    struct {
        const char* name;
        bool pre, shortcut, key, page;
        std::vector<std::string> calls;
        bool pageSaw, result;
    } cases[] = {
        {"pre handles", true, false, false, false, {"pre"}, false, true},
        {"page then key", false, false, false, false, {"pre", "key"}, true, false},
        {"page handles", false, false, false, true, {"pre"}, true, false},
        {"key handles", false, false, true, false, {"pre", "key"}, true, true},
        {"shortcut handled", false, true, true, false, {"pre", "key"}, false, true},
        {"shortcut to page", false, true, false, false, {"pre", "key"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CefRefPtr<KeyLog> log = new KeyLog;
        log->preResult = c.pre;
        log->setShortcut = c.shortcut;
        log->keyResult = c.key;
        bool pageSaw = false;
        MSG m = KeyMsg(WM_KEYUP, VK_F5, (LPARAM)0xC03F0001);
        // A null browser is passed. The lambda plays the page and answers with c.page.
        bool r = RouteKeyMessage(nullptr, log.get(), m, [&](const CefKeyEvent& e) {
            pageSaw = true;
            EXPECT_EQ(VK_F5, e.windows_key_code);
            return c.page;
        });
        EXPECT_EQ(c.calls, log->calls);
        EXPECT_EQ(c.pageSaw, pageSaw);
        EXPECT_EQ(c.result, r);
        // OnPreKeyEvent runs exactly once per message and receives the native MSG as its event
        // handle.
        ASSERT_EQ(1u, log->natives.size());
        EXPECT_EQ((UINT)WM_KEYUP, log->natives[0].message);  // the native message as the event handle
        EXPECT_EQ((WPARAM)VK_F5, log->natives[0].wParam);
        EXPECT_EQ(m.hwnd, log->natives[0].hwnd);
    }
}

// --- Drag and drop ---

TEST(DragDataTest, ReadsFilesLinksAndText) {
    TestDataObject files;
    // The paths include a space and CJK characters, so the names must survive the conversion
    // intact.
    files.AddFiles({L"C:\\games\\save 1.dat", L"C:\\\u4e2d\u6587\\b.txt"});
    CefRefPtr<DragDataImpl> d = DragDataImpl::FromDataObject(&files);
    EXPECT_TRUE(d->IsFile());
    EXPECT_FALSE(d->IsLink());
    EXPECT_FALSE(d->IsFragment());
    // Data read from a data object is read-only, so the SetLinkURL call below changes nothing.
    EXPECT_TRUE(d->IsReadOnly());
    std::vector<CefString> names;
    ASSERT_TRUE(d->GetFileNames(names));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(L"C:\\games\\save 1.dat", names[0].ToWString());
    EXPECT_EQ(L"C:\\\u4e2d\u6587\\b.txt", names[1].ToWString());
    d->SetLinkURL(L"http://changed/");  // read-only: no change
    EXPECT_FALSE(d->IsLink());

    TestDataObject link;
    // The URL comes from the registered "UniformResourceLocatorW" format and the title from
    // CF_UNICODETEXT.
    link.AddText((CLIPFORMAT)RegisterClipboardFormatW(L"UniformResourceLocatorW"), L"http://a.test/x");
    link.AddText(CF_UNICODETEXT, L"A title");
    d = DragDataImpl::FromDataObject(&link);
    EXPECT_TRUE(d->IsLink());
    EXPECT_FALSE(d->IsFile());
    EXPECT_EQ(L"http://a.test/x", d->GetLinkURL().ToWString());
    EXPECT_EQ(L"A title", d->GetLinkTitle().ToWString());
    // With no files present, GetFileNames returns false.
    EXPECT_FALSE(d->GetFileNames(names));

    TestDataObject text;
    text.AddText(CF_UNICODETEXT, L"just text");
    d = DragDataImpl::FromDataObject(&text);
    // Text alone, with no URL or files, is read as a fragment.
    EXPECT_TRUE(d->IsFragment());
    EXPECT_EQ(L"just text", d->GetFragmentText().ToWString());

    // A writable copy, and data made from scratch.
    CefRefPtr<CefDragData> clone = d->Clone();
    EXPECT_FALSE(clone->IsReadOnly());
    clone->SetLinkURL(L"http://b.test/");
    EXPECT_TRUE(clone->IsLink());
    CefRefPtr<CefDragData> made = CefDragData::Create();
    // The second argument of AddFile is what GetFileName reports.
    made->AddFile(L"C:\\x.txt", L"x.txt");
    EXPECT_TRUE(made->IsFile());
    EXPECT_EQ(L"x.txt", made->GetFileName().ToWString());
}

// The enter callback decides once per drag whether the drag is refused, and DragOver and Drop
// reuse that answer. Only accepted drops reach the drop callback.
TEST(DragDataTest, DropTargetRefusesWhatTheHandlerCancels) {
    // OLE must be initialised before RegisterDragDrop can work.
    OleInitialize(nullptr);
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"drop test", WS_POPUP | WS_VISIBLE, 50, 50, 200, 200, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    bool cancel = true;
    std::vector<std::wstring> entered, dropped;
    int mask = -1;
    // The first callback returns true to refuse the drag. The second receives the drop point in
    // client coordinates.
    DropTarget* target = DropTarget::Register(
        hwnd,
        [&](CefRefPtr<CefDragData> data, cef_drag_operations_mask_t m) {
            std::vector<CefString> names;
            data->GetFileNames(names);
            entered.push_back(names.empty() ? L"" : names[0].ToWString());
            mask = m;
            return cancel;
        },
        [&](CefRefPtr<CefDragData> data, POINT client) {
            std::vector<CefString> names;
            data->GetFileNames(names);
            // Records the first file name and the client x, so the coordinate conversion can be
            // checked.
            dropped.push_back(names[0].ToWString() + L"@" + std::to_wstring(client.x));
        });
    ASSERT_TRUE(target);
    // A second RegisterDragDrop on the window fails, which shows that Register registered the
    // target.
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(hwnd, target));  // the window has its target

    TestDataObject files;
    files.AddFiles({L"C:\\a.txt"});
    // The point is in screen coordinates. The borderless popup's client area starts at (50,50), so
    // client x is 60-50 = 10, as seen in the "@10" below.
    POINTL at = {60, 70};
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse);
        cancel = refuse;
        // Offering COPY|MOVE reaches the callback as the COPY|MOVE mask. An accepted drag answers
        // with COPY alone.
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        EXPECT_EQ(S_OK, target->DragEnter(&files, MK_LBUTTON, at, &effect));
        EXPECT_EQ(refuse ? (DWORD)DROPEFFECT_NONE : (DWORD)DROPEFFECT_COPY, effect);
        EXPECT_EQ(DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE, mask);
        effect = DROPEFFECT_COPY;
        target->DragOver(MK_LBUTTON, at, &effect);
        EXPECT_EQ(refuse ? (DWORD)DROPEFFECT_NONE : (DWORD)DROPEFFECT_COPY, effect);
        effect = DROPEFFECT_COPY;
        target->Drop(&files, 0, at, &effect);
        EXPECT_EQ(refuse ? (DWORD)DROPEFFECT_NONE : (DWORD)DROPEFFECT_COPY, effect);
    }
    // The enter callback ran once per DragEnter and was never consulted again for DragOver or
    // Drop.
    EXPECT_EQ(2u, entered.size());
    ASSERT_EQ(1u, dropped.size());  // only the accepted drop arrives
    EXPECT_EQ(L"C:\\a.txt@10", dropped[0]);

    // A drag that leaves is forgotten: the next one asks again.
    cancel = true;
    DWORD effect = DROPEFFECT_COPY;
    target->DragEnter(&files, MK_LBUTTON, at, &effect);
    target->DragLeave();
    cancel = false;
    effect = DROPEFFECT_COPY;
    target->DragEnter(&files, MK_LBUTTON, at, &effect);
    EXPECT_EQ((DWORD)DROPEFFECT_COPY, effect);
    target->DragLeave();

    // The target is revoked before the window goes away.
    target->Revoke();
    DestroyWindow(hwnd);
}
