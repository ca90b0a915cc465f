/*
 * Keeps the installed restart hook and calls it only when one is set.
 */
#include "restart_application.h"

namespace {
RestartApplicationHook g_restartHook = nullptr;
}

void SetRestartApplicationHook(RestartApplicationHook hook) { g_restartHook = hook; }

void RestartApplication() {
    if (g_restartHook) g_restartHook();
}
