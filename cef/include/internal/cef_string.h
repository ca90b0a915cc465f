// Strings of the CEF interface, UTF-16 as CEF builds them on Windows.
//
// cef_string_t is the C structure that settings, cookies and other structures hold; its dtor, when set, frees
// str. CefString either owns a structure of its own or refers to one it was given (CefString(&s.member)), in
// which case writing through it writes the member and destroying it leaves the member alone. An empty CefString
// that never held text has no structure at all: c_str() is null then.
#pragma once

#include <cstddef>
#include <string>

typedef wchar_t char16;

extern "C" {

typedef struct _cef_string_utf16_t {
    char16* str;
    size_t length;
    void (*dtor)(char16* str);
} cef_string_utf16_t;

typedef cef_string_utf16_t* cef_string_userfree_utf16_t;

// Sets output to src_len characters of src: a copy that output then owns when copy is true, a reference to src
// otherwise. Whatever output held is freed first. Returns 1, or 0 when memory runs out.
int cef_string_utf16_set(const char16* src, size_t src_len, cef_string_utf16_t* output, int copy);
// Frees what str owns and empties it; the structure itself stays.
void cef_string_utf16_clear(cef_string_utf16_t* str);
// <0, 0 or >0, comparing the UTF-16 code units.
int cef_string_utf16_cmp(const cef_string_utf16_t* str1, const cef_string_utf16_t* str2);
// Conversions into an owned UTF-16 string; 0 for a null source or invalid ASCII (a byte above 0x7F).
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output);
int cef_string_ascii_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output);
// A string structure on the heap, for the receiver to free with cef_string_userfree_utf16_free.
cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc(void);
void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str);

}  // extern "C"

typedef char16 cef_char_t;
typedef cef_string_utf16_t cef_string_t;
typedef cef_string_userfree_utf16_t cef_string_userfree_t;

#define cef_string_set cef_string_utf16_set
#define cef_string_copy(src, src_len, dest) cef_string_utf16_set(src, src_len, dest, 1)
#define cef_string_clear cef_string_utf16_clear
#define cef_string_cmp cef_string_utf16_cmp
#define cef_string_from_ascii cef_string_ascii_to_utf16
#define cef_string_from_utf8 cef_string_utf8_to_utf16
#define cef_string_userfree_alloc cef_string_userfree_utf16_alloc
#define cef_string_userfree_free cef_string_userfree_utf16_free

// UTF-8 <-> UTF-16 without the platform, so both processes and tests agree on every byte.
std::string CefUtf16ToUtf8(const std::wstring& s);
std::wstring CefUtf8ToUtf16(const std::string& s);

class CefString {
public:
    typedef char16 char_type;
    typedef cef_string_t struct_type;
    typedef cef_string_userfree_t userfree_struct_type;

    CefString() : string_(nullptr), owner_(false) {}
    CefString(const CefString& str) : string_(nullptr), owner_(false) { FromString(str.c_str(), str.length(), true); }
    CefString(const std::string& src) : string_(nullptr), owner_(false) { FromString(src); }
    CefString(const char* src) : string_(nullptr), owner_(false) {
        if (src) FromString(std::string(src));
    }
    CefString(const std::wstring& src) : string_(nullptr), owner_(false) { FromWString(src); }
    CefString(const wchar_t* src) : string_(nullptr), owner_(false) {
        if (src) FromWString(std::wstring(src));
    }
    // Copies src, or refers to it (it must then outlive this string) when copy is false.
    CefString(const char_type* src, size_t src_len, bool copy) : string_(nullptr), owner_(false) {
        if (src && src_len > 0) FromString(src, src_len, copy);
    }
    // Refers to an existing structure (a member of a CEF structure, say) without owning it.
    CefString(const struct_type* src) : string_(nullptr), owner_(false) {
        if (src) Attach(const_cast<struct_type*>(src), false);
    }
    ~CefString() { ClearAndFree(); }

    const char_type* c_str() const { return string_ ? string_->str : nullptr; }
    size_t length() const { return string_ ? string_->length : 0; }
    size_t size() const { return length(); }
    bool empty() const { return !string_ || string_->length == 0; }
    int compare(const CefString& str) const;
    void clear() {
        if (string_) cef_string_utf16_clear(string_);
    }
    void swap(CefString& str) {
        struct_type* s = string_;
        bool o = owner_;
        string_ = str.string_;
        owner_ = str.owner_;
        str.string_ = s;
        str.owner_ = o;
    }

    bool IsOwner() const { return owner_; }
    const struct_type* GetStruct() const { return string_; }
    struct_type* GetWritableStruct() {
        AllocIfNeeded();
        return string_;
    }
    // Frees the structure when owned, forgets it otherwise.
    void ClearAndFree();
    void Attach(struct_type* str, bool owner) {
        ClearAndFree();
        string_ = str;
        owner_ = owner;
    }
    // Takes a structure from cef_string_userfree_alloc, which this string then frees.
    void AttachToUserFree(userfree_struct_type str);
    // Forgets the structure without freeing it.
    void Detach() {
        string_ = nullptr;
        owner_ = false;
    }
    // Moves the text into a new user-free structure; null when empty.
    userfree_struct_type DetachToUserFree();

    bool FromString(const char_type* src, size_t src_len, bool copy);
    bool FromASCII(const char* str);
    std::string ToString() const;
    bool FromString(const std::string& str);
    std::wstring ToWString() const { return empty() ? std::wstring() : std::wstring(string_->str, string_->length); }
    bool FromWString(const std::wstring& str) {
        if (str.empty()) {
            clear();
            return true;
        }
        return FromString(str.c_str(), str.length(), true);
    }
    std::wstring ToString16() const { return ToWString(); }
    bool FromString16(const std::wstring& str) { return FromWString(str); }

    bool operator<(const CefString& str) const { return compare(str) < 0; }
    bool operator<=(const CefString& str) const { return compare(str) <= 0; }
    bool operator>(const CefString& str) const { return compare(str) > 0; }
    bool operator>=(const CefString& str) const { return compare(str) >= 0; }
    bool operator==(const CefString& str) const { return compare(str) == 0; }
    bool operator!=(const CefString& str) const { return compare(str) != 0; }

    CefString& operator=(const CefString& str) {
        if (this != &str) FromString(str.c_str(), str.length(), true);
        return *this;
    }
    operator std::string() const { return ToString(); }
    CefString& operator=(const std::string& str) {
        FromString(str);
        return *this;
    }
    CefString& operator=(const char* str) {
        FromString(std::string(str));
        return *this;
    }
    operator std::wstring() const { return ToWString(); }
    CefString& operator=(const std::wstring& str) {
        FromWString(str);
        return *this;
    }
    CefString& operator=(const wchar_t* str) {
        FromWString(std::wstring(str));
        return *this;
    }

private:
    void AllocIfNeeded();

    struct_type* string_;
    bool owner_;
};
