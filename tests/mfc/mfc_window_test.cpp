// The MFC layer on real windows: the creation hook, message maps and command routing, modeless and modal
// dialogs, the application object's life, and the entry point of a real program.
#include <gtest/gtest.h>

#include "afxdialogex.h"
#include "afxwinappex.h"
#include "test_env.h"
#include "test_images.h"
#include "test_resource.h"

#include <string>
#include <vector>

using mfc_test::PumpFor;
using mfc_test::PumpUntil;

namespace {

// Windows of this class get all their handling from the MFC object bound to them. Messages it
// leaves unhandled go to DefWindowProcW.
const wchar_t kPlainClass[] = L"MfcTestPlainWindow";

bool RegisterPlainClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kPlainClass;
    return AfxRegisterClass(&wc) != FALSE;
}

// Records what reaches it, in order.
class ProbeWnd : public CWnd {
public:
    // The order of entries shows when the object was bound, relative to the window's messages.
    std::vector<std::string> m_log;
    // When false, OnNcDestroy skips the base handler, to show the layer still unbinds the object.
    bool m_callBaseOnNcDestroy = true;

protected:
    // During CreateEx this is logged before "nccreate", which proves the object is bound before
    // the window's first message.
    void PreSubclassWindow() override { m_log.push_back("subclass"); }
    void PostNcDestroy() override { m_log.push_back("postncdestroy"); }
    // Default hands WM_NCCREATE to the class procedure, and its nonzero return lets creation go
    // on. Returning 0 here would make CreateEx fail.
    afx_msg LRESULT OnNcCreateMsg(WPARAM, LPARAM) {
        m_log.push_back("nccreate");
        return Default();
    }
    afx_msg int OnCreate(LPCREATESTRUCTW cs) {
        m_log.push_back("create");
        return CWnd::OnCreate(cs);
    }
    afx_msg void OnNcDestroy() {
        m_log.push_back("ncdestroy");
        if (m_callBaseOnNcDestroy) CWnd::OnNcDestroy();
    }
    // Sending WM_APP + 7 with 40 and 2 returns 42, proving the map dispatches through SendMessage.
    afx_msg LRESULT OnAnswer(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam + lParam); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeWnd, CWnd)
    ON_MESSAGE(WM_NCCREATE, &ProbeWnd::OnNcCreateMsg)
    ON_WM_CREATE()
    ON_WM_NCDESTROY()
    ON_MESSAGE(WM_APP + 7, &ProbeWnd::OnAnswer)
END_MESSAGE_MAP()

class MfcWindowTest : public testing::Test {
protected:
    // Runs once for the whole suite, so each class is registered only once.
    static void SetUpTestSuite() {
        mfc_test::StartGdiplus();
        ASSERT_TRUE(RegisterPlainClass());
        ASSERT_TRUE(mfc_test::RegisterDialogClass(L"MfcTestDialogClass"));
    }
    // Handling leftover messages first means any WM_QUIT they cause is also removed by the loop
    // below.
    void TearDown() override {
        PumpFor(10);
        // A test application's end may leave WM_QUIT behind; the next test's loops must not see it.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
};

}  // namespace

TEST_F(MfcWindowTest, CreatedWindowIsBoundBeforeItsFirstMessageAndUnboundAfterItsLast) {
    ProbeWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, kPlainClass, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr));
    HWND h = wnd.m_hWnd;
    // FromHandle returns the bound object itself, not a temporary wrapper.
    EXPECT_EQ(CWnd::FromHandlePermanent(h), &wnd);
    EXPECT_EQ(CWnd::FromHandle(h), &wnd);
    EXPECT_EQ(wnd.SendMessage(WM_APP + 7, 40, 2), 42);
    EXPECT_EQ(wnd.m_log, (std::vector<std::string>{"subclass", "nccreate", "create"}));

    // After DestroyWindow the log gains "ncdestroy" then "postncdestroy", m_hWnd is cleared, and
    // the handle no longer maps to the object.
    ASSERT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.m_log,
              (std::vector<std::string>{"subclass", "nccreate", "create", "ncdestroy", "postncdestroy"}));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);

    // A handler that skips the base's WM_NCDESTROY still leaves the object unbound.
    ProbeWnd skipper;
    skipper.m_callBaseOnNcDestroy = false;
    ASSERT_TRUE(skipper.CreateEx(0, kPlainClass, L"probe2", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    h = skipper.m_hWnd;
    skipper.DestroyWindow();
    EXPECT_EQ(skipper.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    EXPECT_EQ(skipper.m_log.back(), "postncdestroy");

    // A window that cannot be made binds nothing and still ends with PostNcDestroy.
    ProbeWnd failed;
    // The class does not exist, so no window is made. PostNcDestroy still runs once, so cleanup
    // placed there also runs on this path.
    EXPECT_FALSE(failed.CreateEx(0, L"NoSuchClassHere", L"x", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr));
    EXPECT_EQ(failed.m_hWnd, nullptr);
    EXPECT_EQ(failed.m_log, (std::vector<std::string>{"postncdestroy"}));
}

TEST_F(MfcWindowTest, SubclassingAnExistingWindowRoutesItsMessagesAndDefaultReachesItsOwnProcedure) {
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    ProbeWnd wnd;
    ASSERT_TRUE(wnd.SubclassWindow(edit));
    // Only "subclass" is logged: the edit already exists, so no creation messages pass through the
    // map.
    EXPECT_EQ(wnd.m_log, (std::vector<std::string>{"subclass"}));
    EXPECT_EQ(wnd.SendMessage(WM_APP + 7, 1, 2), 3);
    // Unhandled messages reach the edit control's own procedure.
    wnd.SetWindowText(L"typed");
    CString text;
    wnd.GetWindowText(text);
    EXPECT_EQ(text, L"typed");
    // A second object cannot subclass a handle that is already bound.
    EXPECT_FALSE(ProbeWnd().SubclassWindow(edit)) << "a window binds to one object only";
    // UnsubclassWindow returns the handle and restores the edit's procedure, so WM_APP + 7 then
    // gets the edit's own answer, 0.
    EXPECT_EQ(wnd.UnsubclassWindow(), edit);
    EXPECT_EQ(SendMessageW(edit, WM_APP + 7, 1, 2), 0) << "back to the edit control alone";

    // Bound without subclassing: DestroyWindow unbinds it itself.
    CWnd attached;
    // Attach binds without replacing the window procedure. The object never sees WM_NCDESTROY, so
    // DestroyWindow must clear the binding itself.
    ASSERT_TRUE(attached.Attach(edit));
    EXPECT_TRUE(attached.DestroyWindow());
    EXPECT_EQ(attached.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(edit), nullptr);
}

TEST_F(MfcWindowTest, WindowThatDeletesItselfAfterItsLastMessageIsNotTouchedAgain) {
    // Static, so the destructor of the local class can count into it.
    static int deleted = 0;
    class SelfDeleting : public CWnd {
    public:
        ~SelfDeleting() override { ++deleted; }

    protected:
        // The object frees itself here, so the test reads nothing through wnd after DestroyWindow.
        // It checks only the counter and the handle map.
        void PostNcDestroy() override { delete this; }
    };
    auto* wnd = new SelfDeleting;
    ASSERT_TRUE(wnd->CreateEx(0, kPlainClass, L"self", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    HWND h = wnd->m_hWnd;
    EXPECT_TRUE(wnd->DestroyWindow());
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

namespace {

class PaintingWnd : public CWnd {
    // Gives the class run-time class data, which IsKindOf and GetRuntimeClass use below.
    DECLARE_DYNAMIC(PaintingWnd)
public:
    int m_paints = 0;
    COLORREF m_paintedPixel = CLR_INVALID;

protected:
    // CPaintDC calls BeginPaint when built and EndPaint when it goes out of scope, which validates
    // the update region. GetPixel runs while the DC is still open.
    afx_msg void OnPaint() {
        CPaintDC dc(this);
        ++m_paints;
        CBrush red(RGB(255, 0, 0));
        ::FillRect(dc, &dc.m_ps.rcPaint, red);
        m_paintedPixel = dc.GetPixel(1, 1);
    }
    // Returning TRUE reports the background as erased, so only OnPaint draws.
    afx_msg BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNAMIC(PaintingWnd, CWnd)

BEGIN_MESSAGE_MAP(PaintingWnd, CWnd)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

}  // namespace

TEST_F(MfcWindowTest, PaintHandlerWithCPaintDCValidatesWhatItPaintedAndRunTimeClassesKnowTheirBases) {
    PaintingWnd wnd;
    ASSERT_TRUE(
        wnd.CreateEx(0, kPlainClass, L"paint", WS_POPUP | WS_VISIBLE, 600, 10, 40, 40, nullptr, nullptr));
    // UpdateWindow sends WM_PAINT directly, so the count is 1 as soon as it returns.
    wnd.UpdateWindow();
    EXPECT_EQ(wnd.m_paints, 1);
    EXPECT_EQ(wnd.m_paintedPixel, RGB(255, 0, 0));
    RECT update;
    // No update region is left, and pumping for a while afterwards brings no second WM_PAINT.
    EXPECT_FALSE(GetUpdateRect(wnd, &update, FALSE)) << "EndPaint validated the window";
    PumpFor(50);
    EXPECT_EQ(wnd.m_paints, 1);

    // IsKindOf walks the base chain PaintingWnd → CWnd → CObject; CDialog is not on it.
    EXPECT_TRUE(wnd.IsKindOf(RUNTIME_CLASS(PaintingWnd)));
    EXPECT_TRUE(wnd.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(wnd.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(wnd.IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_STREQ(wnd.GetRuntimeClass()->m_lpszClassName, "PaintingWnd");
    wnd.DestroyWindow();
}

namespace {

// The plain template: OK/Cancel, an edit box, buttons 9111 to 9115.
class PlainDialog : public CDialogEx {
public:
    explicit PlainDialog(CWnd* parent = nullptr) : CDialogEx(IDD_TEST_PLAIN, parent) {}
    std::vector<std::string> m_log;
    std::vector<UINT> m_rangeIds;
    CWnd m_edit;
    bool m_bindMissing = false;
    bool m_swallowEscape = false;
    bool m_destroyOnCancel = false;
    // 0 posts an Escape keydown to the edit box, and WM_QUIT calls PostQuitMessage(9). WM_COMMAND
    // is posted with IDOK; any other message is posted with wParam 0.
    std::vector<UINT> m_toPost;  // posted from OnInitDialog (see the modal test)
    // -1 marks "no parent seen"; modal cases expect FALSE.
    BOOL m_parentEnabledDuringInit = -1;
    int m_keyDownsSeen = 0;

    // A failed control binding makes the base return FALSE, logged as "init-failed". Messages
    // posted here are read only once the dialog's own loop runs, so each modal case ends through
    // what it posted.
    BOOL OnInitDialog() override {
        BOOL r = CDialogEx::OnInitDialog();
        m_log.push_back(r ? "init" : "init-failed");
        if (CWnd* parent = GetParent()) m_parentEnabledDuringInit = parent->IsWindowEnabled();
        for (UINT m : m_toPost) {
            if (m == 0)
                ::PostMessageW(::GetDlgItem(m_hWnd, IDC_TEST_EDIT), WM_KEYDOWN, VK_ESCAPE, 0);
            else if (m == WM_QUIT)
                ::PostQuitMessage(9);
            else
                ::PostMessageW(m_hWnd, m, m == WM_COMMAND ? IDOK : 0, 0);
        }
        return r;
    }
    // Counts every keydown the loop pre-translates. Returning TRUE for Escape keeps it from dialog
    // navigation, so no cancel follows.
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message == WM_KEYDOWN) {
            ++m_keyDownsSeen;
            if (m_swallowEscape && pMsg->wParam == VK_ESCAPE) return TRUE;
        }
        return CDialogEx::PreTranslateMessage(pMsg);
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialogEx::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_TEST_EDIT, m_edit);
        // IDC_TEST_MISSING is not a control in the template, so this binding fails and the
        // dialog's initialisation fails with it.
        if (m_bindMissing) {
            static CWnd nowhere;
            DDX_Control(pDX, IDC_TEST_MISSING, nowhere);
        }
    }
    // Only logs; these dialogs live on the stack and are never deleted here.
    void PostNcDestroy() override { m_log.push_back("postncdestroy"); }
    void OnOK() override {
        m_log.push_back("ok");
        CDialogEx::OnOK();
    }
    // With m_destroyOnCancel the window is destroyed instead of being hidden by the base's
    // EndDialog.
    void OnCancel() override {
        m_log.push_back("cancel");
        if (m_destroyOnCancel)
            DestroyWindow();
        else
            CDialogEx::OnCancel();
    }
    afx_msg int OnCreate(LPCREATESTRUCTW cs) {
        m_log.push_back("create");
        return CDialogEx::OnCreate(cs);
    }
    afx_msg void OnFirst() { m_log.push_back("clicked-first"); }
    afx_msg void OnRange(UINT id) { m_rangeIds.push_back(id); }
    DECLARE_MESSAGE_MAP()
};

// Entries are matched in order, so IDC_TEST_FIRST reaches OnFirst and never OnRange.
BEGIN_MESSAGE_MAP(PlainDialog, CDialogEx)
    ON_WM_CREATE()
    ON_BN_CLICKED(IDC_TEST_FIRST, &PlainDialog::OnFirst)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_TEST_FIRST, IDC_TEST_LAST, &PlainDialog::OnRange)
END_MESSAGE_MAP()

void Click(CWnd& dlg, int id) {
    // Sends the notification a button click makes, with the control's handle, and returns only
    // after the handlers have run.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)::GetDlgItem(dlg, id));
}

}  // namespace

TEST_F(MfcWindowTest, ModelessDialogFromATemplateThatNamesAWindowClass) {
    class ClassDialog : public CDialog {
    public:
        // The IDD_TEST_CLASS template names MfcTestDialogClass, which SetUpTestSuite registered.
        ClassDialog() : CDialog(IDD_TEST_CLASS) {}
        CWnd m_button;
        int m_inits = 0;

    protected:
        void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_TEST_FIRST, m_button); }
        BOOL OnInitDialog() override {
            ++m_inits;
            return CDialog::OnInitDialog();
        }
    } dlg;
    ASSERT_TRUE(dlg.Create(IDD_TEST_CLASS, nullptr));
    wchar_t cls[64] = {};
    GetClassNameW(dlg.m_hWnd, cls, 64);
    EXPECT_STREQ(cls, L"MfcTestDialogClass");
    EXPECT_EQ(dlg.m_inits, 1);
    EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dlg, IDC_TEST_FIRST)), &dlg.m_button)
        << "DDX_Control binds";
    EXPECT_EQ(dlg.m_button.GetDlgCtrlID(), IDC_TEST_FIRST);
    dlg.DestroyWindow();
    // Destroying the dialog destroys its child controls, and that unbinds m_button too.
    EXPECT_EQ(dlg.m_button.m_hWnd, nullptr) << "the control went with its dialog";
}

TEST_F(MfcWindowTest, DialogMessageMapRoutesCommandsControlRangesAndInheritedEntries) {
    PlainDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_TEST_PLAIN, nullptr));
    EXPECT_EQ(dlg.m_log, (std::vector<std::string>{"create", "init"}));
    EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dlg, IDC_TEST_EDIT)), &dlg.m_edit);

    // The first matching entry wins: button 9111 has its own entry before the range.
    Click(dlg, IDC_TEST_FIRST);
    // 9115 lies outside the range and has no entry here, so only the three ids in between are
    // recorded.
    for (int id : {9112, 9113, IDC_TEST_LAST, 9115}) Click(dlg, id);
    EXPECT_EQ(dlg.m_log.back(), "clicked-first");
    EXPECT_EQ(dlg.m_rangeIds, (std::vector<UINT>{9112, 9113, IDC_TEST_LAST}));

    // IDOK and IDCANCEL come from CDialog's map and reach the overrides.
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.m_log.back(), "ok");
    // EndDialog only hides a modeless dialog; the window stays until DestroyWindow.
    EXPECT_FALSE(dlg.IsWindowVisible()) << "EndDialog hides a modeless dialog";
    EXPECT_TRUE(::IsWindow(dlg.m_hWnd));
    dlg.DestroyWindow();
}

TEST_F(MfcWindowTest, CloseTakesTheCancelRoadAndDestructionDoesNotDeleteTheDialog) {
    PlainDialog hides;
    ASSERT_TRUE(hides.Create(IDD_TEST_PLAIN, nullptr));
    hides.ShowWindow(SW_SHOW);
    hides.SendMessage(WM_CLOSE);
    // Waits, bounded by 2000, until the cancel is logged.
    EXPECT_TRUE(PumpUntil([&] { return hides.m_log.back() == "cancel"; }, 2000));
    EXPECT_FALSE(hides.IsWindowVisible());
    EXPECT_TRUE(::IsWindow(hides.m_hWnd));
    hides.DestroyWindow();

    PlainDialog destroys;
    destroys.m_destroyOnCancel = true;
    ASSERT_TRUE(destroys.Create(IDD_TEST_PLAIN, nullptr));
    HWND h = destroys.m_hWnd;
    destroys.SendMessage(WM_CLOSE);
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h); }, 2000));
    // The object outlives its window: PostNcDestroy ran and this member is still readable.
    EXPECT_EQ(destroys.m_log, (std::vector<std::string>{"create", "init", "cancel", "postncdestroy"}));
    EXPECT_EQ(destroys.m_hWnd, nullptr);
}

TEST_F(MfcWindowTest, ControlThatCannotBeBoundFailsTheDialogsInitialisation) {
    PlainDialog dlg;
    dlg.m_bindMissing = true;
    // The result is not checked: a failed initialisation may or may not leave a window, and if one
    // is left it must be hidden.
    dlg.Create(IDD_TEST_PLAIN, nullptr);
    EXPECT_EQ(dlg.m_log.back(), "init-failed");
    if (dlg.m_hWnd) {
        EXPECT_FALSE(dlg.IsWindowVisible());
        dlg.DestroyWindow();
    }
}

TEST_F(MfcWindowTest, ModalDialogRunsItsOwnLoopWithPreTranslationWhileItsOwnerIsDisabled) {
    ProbeWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, kPlainClass, L"modal-owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr));
    struct Case {
        const char* name;
        bool swallowEscape;
        std::vector<UINT> posted;  // 0: Escape pressed in the edit box; WM_QUIT: the program quits
        INT_PTR result;
        std::string lastStep;
    };
    // Each case names what is posted from OnInitDialog, the result DoModal must return, and the
    // last log step before "postncdestroy". The quit case returns -1 with "init" last, because
    // neither OK nor Cancel ran.
    const Case cases[] = {
        {"OK command", false, {WM_COMMAND}, IDOK, "ok"},
        {"WM_CLOSE", false, {WM_CLOSE}, IDCANCEL, "cancel"},
        {"Escape through IsDialogMessage", false, {0}, IDCANCEL, "cancel"},
        {"Escape swallowed by PreTranslateMessage", true, {0, WM_COMMAND}, IDOK, "ok"},
        {"quit while modal", false, {WM_QUIT}, -1, "init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog each time, owned by the same window, so that window's enabled state is
        // checked across all cases.
        PlainDialog dlg(&owner);
        dlg.m_swallowEscape = c.swallowEscape;
        dlg.m_toPost = c.posted;
        INT_PTR r = dlg.DoModal();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(dlg.m_log.back(), "postncdestroy");
        EXPECT_EQ(dlg.m_log[dlg.m_log.size() - 2], c.lastStep);
        // The owner is disabled while the modal loop runs and enabled again once DoModal returns.
        EXPECT_EQ(dlg.m_parentEnabledDuringInit, FALSE);
        EXPECT_TRUE(owner.IsWindowEnabled());
        EXPECT_EQ(dlg.m_hWnd, nullptr) << "DoModal destroys its window";
        if (c.posted[0] == 0) {
            EXPECT_GE(dlg.m_keyDownsSeen, 1);
        }
        MSG quit;
        // In the quit case the modal loop must post WM_QUIT again with its code 9. It is removed
        // here so later cases and tests do not see it.
        bool quitLeft = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        EXPECT_EQ(quitLeft, c.posted[0] == WM_QUIT) << "a quit during the modal loop is passed on";
        if (quitLeft) {
            EXPECT_EQ(quit.wParam, 9u);
        }
    }
    owner.DestroyWindow();
}

namespace {

// An application object as the program has one, made per test.
class TestApp : public CWinAppEx {
public:
    enum Mode { kFailAfterMainWindow, kRunUntilMainWindowCloses };
    explicit TestApp(Mode mode) : m_mode(mode) {}
    Mode m_mode;
    // Heap-made and deleted in the destructor, because ProbeWnd does not free itself in
    // PostNcDestroy.
    ProbeWnd* m_main = nullptr;
    HWND m_mainHwnd = nullptr;
    int m_exits = 0;
    int m_commands = 0;

    BOOL InitInstance() override {
        CWinAppEx::InitInstance();
        // Only the key name is stored; the test below checks that no registry key was created.
        SetRegistryKey(L"MfcLayerTestKeyThatIsNeverWritten");
        m_main = new ProbeWnd;
        m_main->CreateEx(0, kPlainClass, L"app-main", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr);
        m_mainHwnd = m_main->m_hWnd;
        m_pMainWnd = m_main;
        // Returns FALSE with m_pMainWnd already set, so AfxWinMain must clean up the main window
        // itself.
        if (m_mode == kFailAfterMainWindow) return FALSE;
        // The posted close destroys the main window once Run's loop handles it, and that ends the
        // loop.
        m_main->PostMessage(WM_CLOSE);
        return TRUE;
    }
    int ExitInstance() override {
        ++m_exits;
        // Both AfxWinMain tests expect 40, so this shows AfxWinMain returns ExitInstance's value
        // and the base gives 0 here.
        return CWinAppEx::ExitInstance() + 40;
    }
    ~TestApp() override { delete m_main; }

protected:
    afx_msg void OnNinthButton() { ++m_commands; }
    DECLARE_MESSAGE_MAP()
};

// ID_HELP goes to the base's OnHelp, and 9115 is counted by OnNinthButton.
BEGIN_MESSAGE_MAP(TestApp, CWinAppEx)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
    ON_COMMAND(9115, &TestApp::OnNinthButton)
END_MESSAGE_MAP()

}  // namespace

TEST_F(MfcWindowTest, FailedInitInstanceDestroysTheMainWindowAndExitInstanceGivesTheResult) {
    TestApp app(TestApp::kFailAfterMainWindow);
    // Constructing the object makes it the one AfxGetApp returns.
    EXPECT_EQ(AfxGetApp(), &app);
    // InitInstance fails, so Run is skipped. ExitInstance still runs once, the main window is
    // destroyed, and m_pMainWnd is cleared.
    EXPECT_EQ(AfxWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), SW_SHOW), 40);
    EXPECT_EQ(app.m_exits, 1);
    EXPECT_FALSE(::IsWindow(app.m_mainHwnd));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // The key name is kept; nothing is written under it.
    EXPECT_STREQ(app.m_pszRegistryKey, L"MfcLayerTestKeyThatIsNeverWritten");
    HKEY key;
    EXPECT_NE(
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\MfcLayerTestKeyThatIsNeverWritten", 0, KEY_READ, &key),
        ERROR_SUCCESS);
}

TEST_F(MfcWindowTest, RunEndsWhenTheMainWindowIsDestroyedAndReturnsExitInstance) {
    TestApp app(TestApp::kRunUntilMainWindowCloses);
    EXPECT_EQ(AfxWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), SW_SHOW), 40);
    EXPECT_EQ(app.m_exits, 1);
    EXPECT_FALSE(::IsWindow(app.m_mainHwnd));
    // The main object survives its window, so its log can be read after the loop ends.
    EXPECT_EQ(app.m_main->m_log.back(), "postncdestroy");
}

TEST_F(MfcWindowTest, ThreadLoopRunsWithoutAMainWindowUntilQuitAndReturnsItsCode) {
    // The program's own Run calls the thread loop directly, without CWinApp's check for a main window.
    class DirectRunApp : public CWinApp {
    public:
        int Run() override { return CWinThread::Run(); }
    } app;
    // AfxWinInit is called before Run so the thread loop has an initialised application to run
    // with.
    ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), SW_SHOW));
    // A thread message with no window is handled first; then WM_QUIT ends the loop with code 7 and
    // stays in m_msgCur.
    PostMessageW(nullptr, WM_APP, 0, 0);
    PostQuitMessage(7);
    EXPECT_EQ(app.Run(), 7);
    EXPECT_EQ(app.m_msgCur.message, static_cast<UINT>(WM_QUIT));

    // CWinApp's own Run ends at once when there is no main window.
    class PlainApp : public CWinApp {
    } plain;
    ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), SW_SHOW));
    // Returns 0 at once because there is no main window; the queue is already empty after the
    // first loop.
    EXPECT_EQ(plain.Run(), 0);
}

TEST_F(MfcWindowTest, CommandsADialogDoesNotHandleReachTheApplication) {
    TestApp app(TestApp::kRunUntilMainWindowCloses);
    ASSERT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), SW_SHOW));
    PlainDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_TEST_PLAIN, nullptr));
    // The dialog's map has no entry for 9115, so the command is routed on to the application and
    // counted there.
    Click(dlg, 9115);
    EXPECT_EQ(app.m_commands, 1);
    EXPECT_TRUE(app.OnCmdMsg(ID_HELP, CN_COMMAND, nullptr, nullptr)) << "ID_HELP is in the application's map";
    // 9114 is only in the dialog's range, not in the application's map.
    EXPECT_FALSE(app.OnCmdMsg(9114, CN_COMMAND, nullptr, nullptr));
    dlg.DestroyWindow();
}

TEST_F(MfcWindowTest, ProgramEntryRunsTheStaticApplicationObject) {
    struct Case {
        const wchar_t* mode;
        int exitCode;
    };
    // See app_probe.cpp for the codes.
    for (const Case& c : {Case{L"fail", 3}, Case{L"run", 5}}) {
        SCOPED_TRACE(testing::Message() << c.mode);
        // The path is quoted in case the folder has spaces. CreateProcessW may write to the
        // command line, so it gets the string's own buffer.
        std::wstring cmd = L"\"" + kel_test::ExecutableDir() + L"\\mfc_app_probe.exe\" " + c.mode;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        // Waits up to 20000 ms. The exit code must then be 3 for "fail" or 5 for "run", as set by
        // the probe's ExitInstance.
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(static_cast<int>(code), c.exitCode);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}
