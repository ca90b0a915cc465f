// Typed result of a bridged script call: set by the host's execute hook in the browser process and carried to
// the renderer as a RetvalRecord at the start of the return-value mapping.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "bridge_memory.h"

enum RetvalType : int32_t {
    RETVAL_NONE = 0,
    RETVAL_STRING = 1,
    RETVAL_INT = 2,
    RETVAL_BOOL = 3,
};

class ICefV8Retval {
public:
    virtual void SetInt(int32_t value) = 0;
    virtual void SetString(const wchar_t* text) = 0;
    virtual void SetBool(BOOL value) = 0;
    virtual int32_t GetInt() = 0;
    virtual const wchar_t* GetString() = 0;
    virtual BOOL GetBool() = 0;
    virtual bool IsInt() = 0;
    virtual bool IsString() = 0;
    virtual bool IsBool() = 0;
};

// The record at offset 0 of the return-value mapping: the type word, then the value word of types 2 and 3, or
// for type 1 the text with its zero terminator starting where the value word lies.
struct RetvalRecord {
    int32_t type;
    int32_t value;
};
// Room for a record: it lies at the start of the 64 MiB return-value view.
constexpr size_t kRetvalRecordCapacity = 64 * 1024 * 1024;

class CCefV8Retval : public ICefV8Retval {
public:
    CCefV8Retval() = default;
    ~CCefV8Retval();  // not virtual: always destroyed as a CCefV8Retval
    CCefV8Retval(const CCefV8Retval&) = delete;
    CCefV8Retval& operator=(const CCefV8Retval&) = delete;

    void SetInt(int32_t value) override;
    void SetString(const wchar_t* text) override;
    void SetBool(BOOL value) override;
    int32_t GetInt() override;
    const wchar_t* GetString() override;  // null unless the type is string
    BOOL GetBool() override;
    bool IsInt() override;
    bool IsString() override;
    bool IsBool() override;

    int32_t GetType() const { return m_type; }

    // Conversions to and from a record at the start of a return-value view (renderer build only), bounded by
    // the memory the record lies in and by the 64 MiB of the mapping; LoadFrom replaces what the object holds.
    void SaveTo(RetvalRecord* record) const;
    void LoadFrom(const RetvalRecord* record);

private:
    void ReleaseText();

    int32_t m_type = RETVAL_NONE;
    // One value word: the int of type 2, the truth value of type 3, or the owned text of type 1.
    union Value {
        int32_t i;
        BOOL b;
        wchar_t* text;
    } m_value{};

    friend bool ReadRetvalRecord(const void* view, size_t viewSize, CCefV8Retval* out);
};

// The record: int32 type at offset 0; at offset 4 the int32 value (types 2, 3) or the UTF-16LE text with its zero
// terminator (type 1). Both directions are bounded by the view's size: a text that does not fit is cut to fit,
// always with its terminator. Return false only when the view cannot hold even the type word.
constexpr size_t kRetvalValueOffset = 4;
bool WriteRetvalRecord(const CCefV8Retval& value, void* view, size_t viewSize);
bool ReadRetvalRecord(const void* view, size_t viewSize, CCefV8Retval* out);
// Bytes a written record occupies (type word, value or text with terminator), for clearing after a read.
size_t RetvalRecordSize(const void* view, size_t viewSize);
