// A dialog control drawn into its layered dialog's composed image instead of painting itself.
#pragma once

#include "afxwin.h"

#include "load_image_from_file.h"
#include "render_listener.h"

#include <vector>

// Sent to a widget's parent dialog once the widget has taken the focus.
#define WM_TRANSLUCENT_WIDGET_FOCUS (WM_APP + 1)

class CTranslucentWnd : public CWnd {
public:
    // Image slots
    enum { kNormal = 0, kDisabled = 1, kHover = 2, kPressed = 3, kChecked = 4, kSlotCount = 5 };

    CTranslucentWnd();
    ~CTranslucentWnd() override;

    // Draws the widget into the dialog's image.
    virtual void Render(Gdiplus::Graphics* graphics) = 0;
    // Chooses the current image; here it only asks the listener for a new composition.
    virtual void UpdateState();

    // Paths in slot order; null for none. False, with no image kept, when the normal image does not load;
    // otherwise the window takes the normal image's size. The listener is not called.
    bool SetImages(const wchar_t* normal, const wchar_t* disabled, const wchar_t* hover,
                   const wchar_t* pressed, const wchar_t* checked);
    void SetRenderListener(IRenderListener* listener) { m_listener = listener; }
    // Takes the visible flag from the window style after the widget was shown or hidden; a change asks for a
    // new composition.
    void UpdateVisibleFromStyle();

    bool IsVisible() const { return m_visible; }
    bool IsDisabled() const { return m_disabled; }
    bool IsHover() const { return m_hover; }
    bool IsPressed() const { return m_pressed; }
    bool IsChecked() const { return m_checked; }
    Gdiplus::Image* GetImage(int slot) const {
        return slot >= 0 && slot < (int)m_images.size() ? m_images[slot] : nullptr;
    }
    Gdiplus::Image* GetCurrentImage() const { return m_currentImage; }

protected:
    void PreSubclassWindow() override;
    afx_msg void OnEnable(BOOL bEnable);
    afx_msg LRESULT OnSetFocusMessage(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    void DisposeImages();

    std::vector<Gdiplus::Image*> m_images;
    IRenderListener* m_listener;
    bool m_disabled;
    bool m_visible;
    Gdiplus::Image* m_currentImage;
    bool m_hover;
    bool m_pressed;
    bool m_checked;
    bool m_tracking;
};
