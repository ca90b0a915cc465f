// A real DirectUI window for tests: a skin from the copied demo skin folder (or XML text), a log of the
// notifications it receives, and helpers that post mouse input and run the message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "UIlib.h"

namespace dui_test {

struct Notified {
    std::wstring type;
    std::wstring sender;
    WPARAM wParam;
    LPARAM lParam;
};

class TestWindow : public WindowImplBase {
public:
    explicit TestWindow(std::wstring skin) : m_skin(std::move(skin)) {}

    // Creates the window visible at (x, y) with the given size and lays it out; false when it can't be
    // created.
    bool Open(int width = 900, int height = 500, int x = 40, int y = 40, DWORD exStyle = 0);
    // Destroys the window if it still exists and runs its remaining messages.
    void Destroy();

    LPCTSTR GetWindowClassName() const override { return L"KelDuiTestWindow"; }
    CDuiString GetSkinFolder() override { return L"skin"; }
    CDuiString GetSkinFile() override { return m_skin.c_str(); }
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnFinalMessage(HWND hWnd) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    CPaintManagerUI& Manager() { return m_PaintManager; }
    CControlUI* Find(const wchar_t* name) { return m_PaintManager.FindControl(name); }
    int CountNotified(const wchar_t* type, const wchar_t* sender = nullptr) const;

    std::vector<Notified> notified;
    std::vector<WPARAM> keys;
    bool initWindowRan = false;
    bool finalMessageRan = false;
    std::function<void(TNotifyUI&)> onNotify;
    std::function<CControlUI*(LPCTSTR)> onCreateControl;

private:
    std::wstring m_skin;
};

// Runs the thread's messages until none is left (and at least `ms` milliseconds have passed).
void Pump(unsigned ms = 0);
// Paints now, so that the controls have their positions.
void Layout(HWND hWnd);
POINT Center(CControlUI* control);
// Posts a move, a press and a release at client points, then runs the messages.
void Click(HWND hWnd, POINT pt);
void Press(HWND hWnd, POINT pt);
void MoveHeld(HWND hWnd, POINT pt);
void Release(HWND hWnd, POINT pt);
// The skin folder copied beside the test program.
std::wstring SkinDir();

}  // namespace dui_test
