// Restarting the program is the application object's job; code below it reaches that through this hook, which
// the application object installs when it is built.
#pragma once

using RestartApplicationHook = void (*)();

void SetRestartApplicationHook(RestartApplicationHook hook);
// Calls the installed hook; does nothing when none is installed.
void RestartApplication();
