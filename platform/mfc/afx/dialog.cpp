/*
 * Implements modeless and modal dialogs created from dialog templates, and the data exchange that
 * binds controls to members. Create and CreateIndirect hook window creation so the new HWND is
 * attached to this CDialog, and AfxDlgProc only routes WM_INITDIALOG to OnInitDialog, which runs
 * UpdateData(FALSE) through DoDataExchange. DoModal disables the owner, creates the dialog and
 * runs RunModalLoop until EndDialog clears m_continueModal, then restores the owner and destroys
 * the window. IDOK and IDCANCEL commands reach OnOK and OnCancel through the message map, and
 * OnCmdMsg passes commands the dialog does not handle on to the thread.
 */
#include "afx/dialog.h"

#include "afx/message_map.h"
#include "afx/win_app.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    if (h == nullptr) Fail();
    return h;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // A control that already has a handle is left alone, so repeated UpdateData calls do not
    // subclass it twice.
    if (rControl.m_hWnd != nullptr) return;
    HWND h = pDX->PrepareCtrl(nIDC);
    if (h != nullptr && !rControl.SubclassWindow(h)) pDX->Fail();
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

BOOL CDialog::CreateFromResource(UINT nIDTemplate, HWND hWndParent) {
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC res = ::FindResourceW(hInst, MAKEINTRESOURCEW(nIDTemplate), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL mem = res ? ::LoadResource(hInst, res) : nullptr;
    auto tmpl = mem ? static_cast<LPCDLGTEMPLATEW>(::LockResource(mem)) : nullptr;
    if (tmpl == nullptr) return FALSE;
    AfxHookWindowCreate(this);
    HWND h = ::CreateDialogIndirectParamW(hInst, tmpl, hWndParent, &AfxDlgProc, 0);
    if (!AfxUnhookWindowCreate()) PostNcDestroy();
    // Success also requires that the hook attached the same handle to this object.
    return h != nullptr && m_hWnd == h;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    // With no parent given, the main window becomes the owner.
    if (pParentWnd == nullptr) pParentWnd = AfxGetMainWnd();
    m_pParentWnd = pParentWnd;
    return CreateFromResource(nIDTemplate, pParentWnd ? pParentWnd->m_hWnd : nullptr);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst) {
    if (pParentWnd == nullptr) pParentWnd = AfxGetMainWnd();
    AfxHookWindowCreate(this);
    HWND h = ::CreateDialogIndirectParamW(hInst ? hInst : AfxGetResourceHandle(), lpDialogTemplate,
                                          pParentWnd ? pParentWnd->m_hWnd : nullptr, &AfxDlgProc, 0);
    if (!AfxUnhookWindowCreate()) PostNcDestroy();
    return h != nullptr && m_hWnd == h;
}

INT_PTR CDialog::DoModal() {
    // The owner is the given parent or the main window, taken at its top level; it is disabled meanwhile.
    HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (hParent == nullptr) {
        CWnd* main = AfxGetMainWnd();
        hParent = main ? main->m_hWnd : nullptr;
    }
    // GA_ROOT takes the top-level window, so a child window given as parent still disables its
    // whole frame.
    if (hParent != nullptr) hParent = ::GetAncestor(hParent, GA_ROOT);
    // The owner is re-enabled later only if it was enabled now, so an owner that was already
    // disabled stays disabled.
    bool enableParent = hParent != nullptr && ::IsWindowEnabled(hParent);
    if (enableParent) ::EnableWindow(hParent, FALSE);

    // -1 remains the result when creation fails or the loop ends without EndDialog setting a
    // value; OnInitDialog also ends with -1 when binding fails.
    m_nModalResult = -1;
    m_continueModal = true;
    if (CreateFromResource(m_nIDTemplate, hParent)) {
        // The loop is skipped when EndDialog already ran during creation, for example from
        // OnInitDialog inside WM_INITDIALOG.
        if (m_continueModal) RunModalLoop();
        if (m_hWnd != nullptr)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    m_continueModal = false;
    if (enableParent) ::EnableWindow(hParent, TRUE);
    // The owner, re-enabled just above, is made active again before the dialog is destroyed.
    if (hParent != nullptr && m_hWnd != nullptr && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(hParent);
    DestroyWindow();
    return m_nModalResult;
}

BOOL CDialog::RunModalLoop() {
    bool shown = false;
    while (m_continueModal) {
        MSG msg;
        // A peek that does not remove anything shows whether the queue is empty.
        if (!shown && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            // A template without WS_VISIBLE is shown once the queue first runs dry.
            if (m_hWnd != nullptr && !::IsWindowVisible(m_hWnd)) ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
            shown = true;
        }
        // GetMessageW returns 0 for WM_QUIT, whose wParam is the exit code re-posted here, and -1
        // on error; both end the loop.
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            // The program is quitting: end the dialog and pass the request on to the outer loop.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            m_continueModal = false;
            return FALSE;
        }
        CWinThread* thread = AfxGetThread();
        // Without a thread object, the message is pre-translated by walking the window tree
        // directly.
        BOOL handled = thread ? thread->PreTranslateMessage(&msg) : CWnd::WalkPreTranslateTree(nullptr, &msg);
        if (!handled) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return TRUE;
}

void CDialog::EndDialog(int nResult) {
    // Only a running modal loop records the result; for a modeless dialog only the Win32 EndDialog
    // runs.
    if (m_continueModal) {
        m_nModalResult = nResult;
        m_continueModal = false;
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the modal loop when the end came from a sent message
    }
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
    // A control that cannot be bound makes the dialog unusable.
    if (!UpdateData(FALSE)) {
        EndDialog(-1);
        return FALSE;
    }
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    // A failed validation keeps the dialog open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // Once the window is gone, nothing is pre-translated.
    if (m_hWnd == nullptr) return FALSE;
    return PreTranslateInput(pMsg);
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    // Commands the dialog does not handle go on to the application (its help command, for one).
    if (nCode != CN_COMMAND || nID >= 0xF000) return FALSE;
    CWinThread* thread = AfxGetThread();
    return thread != nullptr && thread->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    // Every other message returns FALSE, leaving it to default dialog processing; returning TRUE
    // for WM_INITDIALOG, including when no CDialog is attached, lets the system set the default
    // focus.
    if (message != WM_INITDIALOG) return FALSE;
    CDialog* dlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    return dlg ? dlg->OnInitDialog() : TRUE;
}
