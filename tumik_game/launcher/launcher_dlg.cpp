/*
 * Builds the launcher window from LauncherLayout. OnInitDialog collects the link buttons and sets
 * the title and icon. The layout methods give the minimise, close and link buttons their images
 * and rectangles, and RegisterWidgets hands the placed buttons to the translucent base. The login
 * web view is made as the companion, fills CompanionArea, and is shown and hidden with the
 * launcher. A link click opens its anchor's URL through the shell, and the close button only asks
 * the companion to close.
 */
#include "launcher_dlg.h"

#include <shellapi.h>

#include "tray/about_dlg.h"
#include "login_web_view_dlg.h"
#include "app/resource.h"

namespace {
const wchar_t kIconImage[] = L"app.ico";
const int kLinkCount = 7;
}  // namespace

BEGIN_MESSAGE_MAP(CLauncherDlg, CTranslucentDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_CONTROL_RANGE(BN_CLICKED, IDC_BTN_LINK1, IDC_BTN_LINK7, &CLauncherDlg::OnLinkClicked)
    ON_BN_CLICKED(IDC_BTN_MIN, &CLauncherDlg::OnMinimizeClicked)
    ON_BN_CLICKED(IDC_BTN_CLOSE, &CLauncherDlg::OnCloseClicked)
END_MESSAGE_MAP()

CLauncherDlg::CLauncherDlg(const wchar_t* backgroundPath, CWnd*) : CTranslucentDialog(backgroundPath) {}

CLauncherDlg::~CLauncherDlg() = default;

HWND CLauncherDlg::GetHWND() { return m_hWnd; }

void CLauncherDlg::Destroy() {}

void CLauncherDlg::Show(int nCmdShow) {
    // Also called from the F9 thread and the engine's UI thread: window functions only.
    ::SetForegroundWindow(m_hWnd);
    ::ShowWindow(m_hWnd, nCmdShow);
    // The companion follows the launcher, so hiding or showing one does the same to the other.
    if (m_companion) static_cast<IView*>(m_companion)->Show(nCmdShow);
    ::UpdateWindow(m_hWnd);
}

// Modeless and without a parent, whatever window is passed.
int CLauncherDlg::Create(CWnd*) { return CDialog::Create(IDD_TAV_DIALOG, nullptr); }

BOOL CLauncherDlg::PreTranslateMessage(MSG* pMsg) {
    // Neither key may close the launcher.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN)) return TRUE;
    return CTranslucentDialog::PreTranslateMessage(pMsg);
}

CWnd* CLauncherDlg::CreateCompanionWindow() {
    m_companion = new CLoginWebViewDlg(this);
    static_cast<IView*>(m_companion)->Create(this);
    return m_companion;
}

// Example: a window at (100,100) whose client origin is at (108,130) gives dx -8 and dy -30. A
// layout rect of x 20, y 40, width 300, height 200 then becomes {12,10,312,210} and is clipped to
// the width-by-height client area; with no overlap, the area is empty.
CRect CLauncherDlg::CompanionArea(int width, int height) {
    // The layout keeps x, y, width and height in left, top, right and bottom, counted from the composed
    // image's corner, which is the window's; the client area may begin a frame's width further in.
    const RECT& r = LauncherLayout::Instance()->MainView.rect;
    RECT window = {};
    GetWindowRect(&window);
    POINT clientOrigin = {0, 0};
    ClientToScreen(&clientOrigin);
    int dx = window.left - clientOrigin.x, dy = window.top - clientOrigin.y;
    RECT wanted = {r.left + dx, r.top + dy, r.left + r.right + dx, r.top + r.bottom + dy};
    RECT client = {0, 0, width, height};
    RECT area = {};
    ::IntersectRect(&area, &wanted, &client);
    return CRect(area);
}

void CLauncherDlg::RegisterWidgets() {
    LayoutMenuButtons();
    LayoutLinkButtons();
    // Only placed buttons are in m_widgets; link buttons hidden for lack of an anchor are not
    // registered.
    for (CTranslucentWnd* widget : m_widgets) RegisterWidget(widget);
}

void CLauncherDlg::DoDataExchange(CDataExchange* pDX) {
    CTranslucentDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BTN_MIN, m_btnMinimize);
    DDX_Control(pDX, IDC_BTN_CLOSE, m_btnClose);
    // Link button ids are taken as consecutive from IDC_BTN_LINK1, the same range the message map
    // uses.
    for (int i = 0; i < kLinkCount; ++i) DDX_Control(pDX, IDC_BTN_LINK1 + i, m_btnLinks[i]);
    DDX_Control(pDX, IDC_BTN_VERSION, m_btnVersion);
}

BOOL CLauncherDlg::OnInitDialog() {
    // Rebuilt from empty, so the list holds the seven link buttons once each, in id order, for
    // LayoutLinkButtons.
    m_linkButtons.clear();
    for (int i = 0; i < kLinkCount; ++i) m_linkButtons.push_back(&m_btnLinks[i]);

    CTranslucentDialog::OnInitDialog();

    SetWindowText(LauncherLayout::Instance()->GameNameZh.c_str());

    // Loaded from a file relative to the current directory; if loading fails, m_hIcon is null.
    m_hIcon = static_cast<HICON>(::LoadImageW(nullptr, kIconImage, IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    return TRUE;
}

namespace {
void PlaceButton(CTranslucentButton& button, const LauncherLayoutItem& item) {
    button.SetImages(item.normal.c_str(), nullptr, item.enter.c_str(), item.down.c_str(), nullptr);
    // The layout keeps width and height in right and bottom, which is what MoveWindow takes.
    button.MoveWindow(item.rect.left, item.rect.top, item.rect.right, item.rect.bottom, TRUE);
}
}  // namespace

void CLauncherDlg::LayoutMenuButtons() {
    LauncherLayout* layout = LauncherLayout::Instance();
    PlaceButton(m_btnMinimize, layout->MIN);
    m_widgets.push_back(&m_btnMinimize);
    PlaceButton(m_btnClose, layout->CLOSE);
    m_widgets.push_back(&m_btnClose);
}

void CLauncherDlg::LayoutLinkButtons() {
    m_layout = LauncherLayout::Instance();
    for (size_t i = 0; i < m_linkButtons.size(); ++i) {
        CTranslucentButton* button = m_linkButtons[i];
        // Anchors pair with buttons by position: with five anchors, buttons six and seven are
        // hidden, and anchors past the seventh get no button.
        if (i < m_layout->anchors.size()) {
            PlaceButton(*button, m_layout->anchors[i]);
            m_widgets.push_back(button);
        } else {
            button->ShowWindow(SW_HIDE);
            button->UpdateVisibleFromStyle();
        }
    }
}

void CLauncherDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The low four bits of a system command are masked off before comparing; this one opens the
    // about box modally and is not passed on.
    if ((nID & 0xFFF0) == 0x10) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    CTranslucentDialog::OnSysCommand(nID, lParam);
}

void CLauncherDlg::OnPaint() {
    if (!IsIconic()) {
        CTranslucentDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    CRect client;
    GetClientRect(&client);
    // Centres the icon: a 40-pixel client and a 32-pixel icon give (40-32+1)/2 = 4.
    int x = (client.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc.GetSafeHdc(), x, y, m_hIcon);
}

HCURSOR CLauncherDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CLauncherDlg::OnLinkClicked(UINT nID) {
    // The button's position in the id range is the anchor index; a click is ignored before the
    // layout is set or when that index has no anchor.
    size_t index = nID - IDC_BTN_LINK1;
    if (m_layout == nullptr || index >= m_layout->anchors.size()) return;
    const std::wstring& url = m_layout->anchors[index].url;
    // An empty name would open the current folder.
    if (url.empty()) return;
    ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW);
}

// Posted, so the minimise happens after the click handler returns, through the ordinary
// system-command path.
void CLauncherDlg::OnMinimizeClicked() { PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0); }

void CLauncherDlg::OnCloseClicked() {
    // Closing is left to the companion; without one, the button does nothing.
    if (m_companion) m_companion->RequestClose();
}
