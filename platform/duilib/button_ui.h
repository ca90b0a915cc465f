// A label that reacts to the mouse: hot and pushed looks, and "click" when released over itself.
#pragma once

#include "label_ui.h"

#define UISTATE_HOT 0x00000002
#define UISTATE_PUSHED 0x00000004
#define UISTATE_CAPTURED 0x00000040

class CButtonUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoEvent(TEventUI& event) override;
    void PaintStatusImage(HDC hDC) override;
    // Sends "click".
    bool Activate() override;

    UINT GetButtonState() const { return m_uButtonState; }
    void SetNormalImage(LPCTSTR pStrImage);
    void SetHotImage(LPCTSTR pStrImage);
    void SetPushedImage(LPCTSTR pStrImage);

protected:
    UINT m_uButtonState = 0;
    CDuiString m_sNormalImage;
    CDuiString m_sHotImage;
    CDuiString m_sPushedImage;
};
