// Builds a control tree from a skin: an XML file under the resource path, or XML text starting with '<'.
// The root element "Window" sets the manager's caption, sizebox and mininfo; its first control element is the
// root.
#pragma once

#include "control_ui.h"
#include "notify_ui.h"

class CPaintManagerUI;

class CDialogBuilder {
public:
    // Null when the skin can't be read or holds no control.
    CControlUI* Create(LPCTSTR xml, LPCTSTR type = nullptr, IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
    // Why the last Create gave no tree; empty after a success.
    const CDuiString& GetLastErrorMessage() const { return m_sError; }

private:
    CDuiString m_sError;
};
