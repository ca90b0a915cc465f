#include "script/dom_host.h"

#include <windows.h>

int64_t DomHost::NowMs() { return static_cast<int64_t>(GetTickCount64()); }
