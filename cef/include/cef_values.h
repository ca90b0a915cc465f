// Value containers: CefValue, CefBinaryValue, CefDictionaryValue, CefListValue.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

// Declared ahead because CefValue's getters and setters name all three types before their classes
// appear below.
class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

// A value of any kind. Containers handed out by GetDictionary/GetList are references into this value.
class CefValue : public virtual CefBaseRefCounted {
public:
    // A new standalone value, to be filled by one of the Set methods.
    static CefRefPtr<CefValue> Create();

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual bool IsReadOnly() = 0;
    // IsSame tests for the same underlying object, while IsEqual compares contents: two separate
    // values each set to int 5 are equal but not the same.
    virtual bool IsSame(CefRefPtr<CefValue> that) = 0;
    virtual bool IsEqual(CefRefPtr<CefValue> that) = 0;
    // An independent value, unlike the references handed out by GetDictionary/GetList, so changes
    // to the copy leave this value alone.
    virtual CefRefPtr<CefValue> Copy() = 0;
    // The typed getters have no failure output, so check the kind here before calling GetInt,
    // GetString and the rest.
    virtual CefValueType GetType() = 0;
    virtual bool GetBool() = 0;
    virtual int GetInt() = 0;
    virtual double GetDouble() = 0;
    virtual CefString GetString() = 0;
    virtual CefRefPtr<CefBinaryValue> GetBinary() = 0;
    // A reference into this value, not a copy: edits made through it change this value too.
    virtual CefRefPtr<CefDictionaryValue> GetDictionary() = 0;
    virtual CefRefPtr<CefListValue> GetList() = 0;
    // Each setter replaces the content and kind this value holds; the bool reports whether the
    // change was made.
    virtual bool SetNull() = 0;
    virtual bool SetBool(bool value) = 0;
    virtual bool SetInt(int value) = 0;
    virtual bool SetDouble(double value) = 0;
    virtual bool SetString(const CefString& value) = 0;
    virtual bool SetBinary(CefRefPtr<CefBinaryValue> value) = 0;
    virtual bool SetDictionary(CefRefPtr<CefDictionaryValue> value) = 0;
    virtual bool SetList(CefRefPtr<CefListValue> value) = 0;
};

class CefBinaryValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefBinaryValue> Create(const void* data, size_t data_size);

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual bool IsSame(CefRefPtr<CefBinaryValue> that) = 0;
    virtual bool IsEqual(CefRefPtr<CefBinaryValue> that) = 0;
    virtual CefRefPtr<CefBinaryValue> Copy() = 0;
    virtual size_t GetSize() = 0;
    // Copies up to buffer_size bytes, starting at data_offset, into buffer; for example, a
    // 100-byte value read at offset 90 has only 10 bytes left, whatever buffer_size is.
    virtual size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) = 0;
};

class CefDictionaryValue : public virtual CefBaseRefCounted {
public:
    // Filled by GetKeys with the dictionary's keys.
    typedef std::vector<CefString> KeyList;

    static CefRefPtr<CefDictionaryValue> Create();

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual bool IsReadOnly() = 0;
    virtual bool IsSame(CefRefPtr<CefDictionaryValue> that) = 0;
    virtual bool IsEqual(CefRefPtr<CefDictionaryValue> that) = 0;
    // exclude_empty_children drops nested containers that hold no entries from the copy.
    virtual CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) = 0;
    virtual size_t GetSize() = 0;
    virtual bool Clear() = 0;
    virtual bool HasKey(const CefString& key) = 0;
    virtual bool GetKeys(KeyList& keys) = 0;
    virtual bool Remove(const CefString& key) = 0;
    // The kind stored under key, to check before a typed getter such as GetInt(key).
    virtual CefValueType GetType(const CefString& key) = 0;
    virtual CefRefPtr<CefValue> GetValue(const CefString& key) = 0;
    virtual bool GetBool(const CefString& key) = 0;
    virtual int GetInt(const CefString& key) = 0;
    virtual double GetDouble(const CefString& key) = 0;
    virtual CefString GetString(const CefString& key) = 0;
    virtual CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) = 0;
    virtual CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) = 0;
    virtual CefRefPtr<CefListValue> GetList(const CefString& key) = 0;
    // Stores value under key; a dictionary keeps one value per key, so an existing entry is
    // replaced.
    virtual bool SetValue(const CefString& key, CefRefPtr<CefValue> value) = 0;
    virtual bool SetNull(const CefString& key) = 0;
    virtual bool SetBool(const CefString& key, bool value) = 0;
    virtual bool SetInt(const CefString& key, int value) = 0;
    virtual bool SetDouble(const CefString& key, double value) = 0;
    virtual bool SetString(const CefString& key, const CefString& value) = 0;
    virtual bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) = 0;
    virtual bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) = 0;
    virtual bool SetList(const CefString& key, CefRefPtr<CefListValue> value) = 0;
};

class CefListValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    virtual bool IsValid() = 0;
    virtual bool IsOwned() = 0;
    virtual bool IsReadOnly() = 0;
    virtual bool IsSame(CefRefPtr<CefListValue> that) = 0;
    virtual bool IsEqual(CefRefPtr<CefListValue> that) = 0;
    virtual CefRefPtr<CefListValue> Copy() = 0;
    // Sets the number of slots; valid indices then run from 0 to size-1, so SetSize(3) gives
    // indices 0, 1 and 2.
    virtual bool SetSize(size_t size) = 0;
    virtual size_t GetSize() = 0;
    virtual bool Clear() = 0;
    virtual bool Remove(size_t index) = 0;
    // Kind at index, to check before a typed getter such as GetInt(index).
    virtual CefValueType GetType(size_t index) = 0;
    virtual CefRefPtr<CefValue> GetValue(size_t index) = 0;
    virtual bool GetBool(size_t index) = 0;
    virtual int GetInt(size_t index) = 0;
    virtual double GetDouble(size_t index) = 0;
    virtual CefString GetString(size_t index) = 0;
    virtual CefRefPtr<CefBinaryValue> GetBinary(size_t index) = 0;
    virtual CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) = 0;
    virtual CefRefPtr<CefListValue> GetList(size_t index) = 0;
    // Stores value in slot index; SetSize sets how many slots exist.
    virtual bool SetValue(size_t index, CefRefPtr<CefValue> value) = 0;
    virtual bool SetNull(size_t index) = 0;
    virtual bool SetBool(size_t index, bool value) = 0;
    virtual bool SetInt(size_t index, int value) = 0;
    virtual bool SetDouble(size_t index, double value) = 0;
    virtual bool SetString(size_t index, const CefString& value) = 0;
    virtual bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) = 0;
    virtual bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) = 0;
    virtual bool SetList(size_t index, CefRefPtr<CefListValue> value) = 0;
};
