// A layered dialog composes its image again when one of its widgets asks.
#pragma once

class CTranslucentWnd;

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    // Called on the dialog's thread after the widget's look changed.
    virtual void OnRenderRequest(CTranslucentWnd* widget) = 0;
};
