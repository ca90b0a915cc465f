// A command line with Chromium's switch rules: "--name=value", "-name", "/name"; names are lower-cased;
// "--" ends the switches.
#pragma once

#include <map>
#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

class CefCommandLine : public virtual CefBaseRefCounted {
public:
    // Non-switch items in order; after "--" every item lands here even if it starts with a dash.
    typedef std::vector<CefString> ArgumentList;
    // A std::map, so GetSwitches gives each name once, sorted, with the lower-cased names as keys.
    typedef std::map<CefString, CefString> SwitchMap;

    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // The process's own command line once CefInitialize or CefExecuteProcess has run; read-only.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    virtual bool IsValid() = 0;
    // The global command line is read-only, so its setters are not to be used on it.
    virtual bool IsReadOnly() = 0;
    virtual CefRefPtr<CefCommandLine> Copy() = 0;
    virtual void InitFromArgv(int argc, const char* const* argv) = 0;
    virtual void InitFromString(const CefString& command_line) = 0;
    virtual void Reset() = 0;
    virtual void GetArgv(std::vector<CefString>& argv) = 0;
    virtual CefString GetCommandLineString() = 0;
    virtual CefString GetProgram() = 0;
    virtual void SetProgram(const CefString& program) = 0;
    virtual bool HasSwitches() = 0;
    virtual bool HasSwitch(const CefString& name) = 0;
    // E.g. for "prog --Lang=en x", the name "lang" gives "en" and "x" is an argument.
    virtual CefString GetSwitchValue(const CefString& name) = 0;
    virtual void GetSwitches(SwitchMap& switches) = 0;
    virtual void AppendSwitch(const CefString& name) = 0;
    virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
    virtual bool HasArguments() = 0;
    virtual void GetArguments(ArgumentList& arguments) = 0;
    virtual void AppendArgument(const CefString& argument) = 0;
    virtual void PrependWrapper(const CefString& wrapper) = 0;
};
