/*
 * The base pump handles no notification, so it always returns false.
 */
#include "notify_pump.h"

bool CNotifyPump::NotifyPump(TNotifyUI&) { return false; }
