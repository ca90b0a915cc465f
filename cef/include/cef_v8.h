// Script contexts, values and handlers of the renderer process, with CEF's classes and rules. All of them are
// used on the renderer's main thread; a value whose context was released is invalid (its methods fail), not
// dangling.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_task.h"
#include "include/internal/cef_time.h"

class CefV8Exception;
class CefV8Handler;
class CefV8Value;

// Property attributes of CefV8Value::SetValue; they combine as bit flags.
typedef enum {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,    // script cannot assign it
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,    // not listed by for-in, Object.keys or GetKeys
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,  // cannot be deleted (nor redefined)
} cef_v8_propertyattribute_t;

typedef enum {
    V8_ACCESS_CONTROL_DEFAULT = 0,
    V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
    V8_ACCESS_CONTROL_ALL_CAN_WRITE = 1 << 1,
    V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 1 << 2,
} cef_v8_accesscontrol_t;

typedef std::vector<CefRefPtr<CefV8Value> > CefV8ValueList;

class CefV8Context : public virtual CefBaseRefCounted {
public:
    // The context of the script or handler now running; the context most recently entered otherwise; null
    // outside any.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    // The context most recently entered (by Enter, Eval, a script run or a callback).
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    // The runner of the thread the context lives on (the renderer's main thread); callable from any thread.
    virtual CefRefPtr<CefTaskRunner> GetTaskRunner() = 0;

    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    // Enter and Exit pair up; Exit fails when this context is not the one last entered.
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
    // Runs code in this context. True with retval set on success; false with exception set when it threw.
    virtual bool Eval(const CefString& code, const CefString& script_url, int start_line,
                      CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) = 0;
};

// Called synchronously when script calls a function made by CefV8Value::CreateFunction. Return true when
// handled: a non-empty exception then throws an Error with that message in script, else retval (undefined
// when unset) is the call's result. Returning false gives undefined.
class CefV8Handler : public virtual CefBaseRefCounted {
public:
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

// Getters and setters of properties that an object made with an accessor declares with
// SetValue(key, AccessControl, attribute).
class CefV8Accessor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
};

// Intercepts every named and indexed property access of an object made with it.
class CefV8Interceptor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Get(int index, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
    virtual bool Set(int index, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                     CefString& exception) = 0;
};

class CefV8Exception : public virtual CefBaseRefCounted {
public:
    virtual CefString GetMessage() = 0;
    virtual CefString GetSourceLine() = 0;
    virtual CefString GetScriptResourceName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetStartPosition() = 0;
    virtual int GetEndPosition() = 0;
    virtual int GetStartColumn() = 0;
    virtual int GetEndColumn() = 0;
};

class CefV8StackFrame;

// The script call stack at a point, innermost frame first; only script frames are listed.
class CefV8StackTrace : public virtual CefBaseRefCounted {
public:
    // The stack of the running script, up to frame_limit frames; an empty trace outside script.
    static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);

    virtual bool IsValid() = 0;
    virtual int GetFrameCount() = 0;
    virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

class CefV8StackFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual CefString GetScriptName() = 0;
    virtual CefString GetScriptNameOrSourceURL() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetColumn() = 0;  // Duktape gives no columns: 0
    virtual bool IsEval() = 0;
    virtual bool IsConstructor() = 0;
};

class CefV8Value : public virtual CefBaseRefCounted {
public:
    typedef cef_v8_accesscontrol_t AccessControl;
    typedef cef_v8_propertyattribute_t PropertyAttribute;

    // Primitives can be made anywhere on the renderer's main thread; objects, arrays and functions need a
    // current context (they belong to it) and are null without one.
    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32_t value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    // A script Date for that time (to the millisecond), in the current context; null outside any.
    static CefRefPtr<CefV8Value> CreateDate(const CefTime& date);
    static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                              CefRefPtr<CefV8Interceptor> interceptor);
    static CefRefPtr<CefV8Value> CreateArray(int length);
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    virtual bool IsInt() = 0;
    virtual bool IsUInt() = 0;
    virtual bool IsDouble() = 0;
    virtual bool IsDate() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsFunction() = 0;
    // Same primitive value, or the same object.
    virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

    virtual bool GetBoolValue() = 0;
    virtual int32_t GetIntValue() = 0;
    virtual uint32_t GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefString GetStringValue() = 0;
    // The time of a Date; all fields zero for any other value or an invalid date.
    virtual CefTime GetDateValue() = 0;

    virtual bool IsUserCreated() = 0;
    // The exception of the last failed call on this object (GetValue, SetValue, ExecuteFunction, ...).
    virtual bool HasException() = 0;
    virtual CefRefPtr<CefV8Exception> GetException() = 0;
    virtual bool ClearException() = 0;
    virtual bool WillRethrowExceptions() = 0;
    virtual bool SetRethrowExceptions(bool rethrow) = 0;

    virtual bool HasValue(const CefString& key) = 0;
    virtual bool HasValue(int index) = 0;
    virtual bool DeleteValue(const CefString& key) = 0;
    virtual bool DeleteValue(int index) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
    virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) = 0;
    virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
    // Declares an accessor property, served by the object's CefV8Accessor.
    virtual bool SetValue(const CefString& key, AccessControl settings, PropertyAttribute attribute) = 0;
    virtual bool GetKeys(std::vector<CefString>& keys) = 0;
    virtual bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) = 0;
    virtual CefRefPtr<CefBaseRefCounted> GetUserData() = 0;
    virtual int GetExternallyAllocatedMemory() = 0;
    virtual int AdjustExternallyAllocatedMemory(int change_in_bytes) = 0;

    virtual int GetArrayLength() = 0;

    virtual CefString GetFunctionName() = 0;
    virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
    // Calls the function with object as 'this' (the global when null). Returns the result, or null when it
    // threw (the exception is then on this value, or rethrown into a running script when asked).
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) = 0;
    virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) = 0;
};
