// Base of windows that receive control notifications; it has no handlers of its own.
#pragma once

#include "notify_ui.h"

class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
    // Returns true when a handler of the pump took the notification; the base has none.
    bool NotifyPump(TNotifyUI& msg);
};
