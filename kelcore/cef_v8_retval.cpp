/*
 * Holds a bridged call's result as a type code plus one value word, and moves it to and from the
 * bytes of a shared view. The setters free any owned text before switching type, and the getters
 * read by type, so a text is never read back as a number. WriteRetvalRecord and ReadRetvalRecord
 * are mirror images over one layout, and RetvalRecordSize walks that layout without copying it.
 */
#include "cef_v8_retval.h"

#include <cstring>
#include <cwchar>

CCefV8Retval::~CCefV8Retval() { ReleaseText(); }

void CCefV8Retval::ReleaseText() {
    // The pointer is nulled whatever the type, so a later release never deletes it twice.
    if (m_type == RETVAL_STRING && m_value.text) delete[] m_value.text;
    m_value.text = nullptr;
}

void CCefV8Retval::SetInt(int32_t value) {
    ReleaseText();
    m_type = RETVAL_INT;
    m_value.i = value;
}

void CCefV8Retval::SetString(const wchar_t* text) {
    if (!text) {
        // Keeps a text already held; any other value word is not a text.
        if (m_type != RETVAL_STRING) m_value.text = nullptr;
        m_type = RETVAL_STRING;
        return;
    }
    size_t n = wcslen(text);
    // The () zeroes all n + 1 units, so copying n leaves the terminator in place: "ab" allocates
    // three units and copies two.
    wchar_t* copy = new wchar_t[n + 1]();
    wmemcpy(copy, text, n);
    // Copy first, release after: SetString(GetString()) must stay valid.
    ReleaseText();
    m_type = RETVAL_STRING;
    m_value.text = copy;
}

void CCefV8Retval::SetBool(BOOL value) {
    ReleaseText();
    m_type = RETVAL_BOOL;
    m_value.b = value;
}

// Only a string is screened: for it the number getters give 0 or FALSE instead of the pointer's
// bits.
int32_t CCefV8Retval::GetInt() { return m_type == RETVAL_STRING ? 0 : m_value.i; }
const wchar_t* CCefV8Retval::GetString() { return m_type == RETVAL_STRING ? m_value.text : nullptr; }
BOOL CCefV8Retval::GetBool() { return m_type == RETVAL_STRING ? FALSE : m_value.b; }
bool CCefV8Retval::IsInt() { return m_type == RETVAL_INT; }
bool CCefV8Retval::IsString() { return m_type == RETVAL_STRING; }
bool CCefV8Retval::IsBool() { return m_type == RETVAL_BOOL; }

bool WriteRetvalRecord(const CCefV8Retval& value, void* view, size_t viewSize) {
    // Only the type word is required; a value that does not fit after it is skipped, and the call
    // still reports success.
    if (!view || viewSize < sizeof(int32_t)) return false;
    auto* bytes = static_cast<unsigned char*>(view);
    int32_t type = value.GetType();
    memcpy(bytes, &type, sizeof type);
    CCefV8Retval& v = const_cast<CCefV8Retval&>(value);
    if (type == RETVAL_INT || type == RETVAL_BOOL) {
        if (viewSize >= kRetvalValueOffset + sizeof(int32_t)) {
            int32_t word = type == RETVAL_INT ? v.GetInt() : static_cast<int32_t>(v.GetBool());
            memcpy(bytes + kRetvalValueOffset, &word, sizeof word);
        }
    } else if (type == RETVAL_STRING) {
        if (viewSize < kRetvalValueOffset + sizeof(wchar_t)) return true;
        // With viewSize 14, room is (14 - 4) / 2 = 5, so a seven-unit text keeps four units and
        // its terminator ends at byte 13.
        size_t room = (viewSize - kRetvalValueOffset) / sizeof(wchar_t);  // code units, terminator included
        // No text still writes the terminator: the record may hold an earlier call's text nobody cleared.
        const wchar_t* text = v.GetString() ? v.GetString() : L"";
        size_t n = wcslen(text);
        // The check above keeps room at least 1, so room - 1 cannot wrap.
        if (n > room - 1) n = room - 1;
        memcpy(bytes + kRetvalValueOffset, text, n * sizeof(wchar_t));
        memset(bytes + kRetvalValueOffset + n * sizeof(wchar_t), 0, sizeof(wchar_t));
    }
    return true;
}

namespace {
// Code units of the text at offset 4 before its terminator, never looking past the view.
size_t BoundedTextLength(const unsigned char* bytes, size_t viewSize, bool* terminated) {
    // A view of 4 bytes or fewer gets no room instead of an unsigned wrap; an odd last byte is
    // ignored.
    size_t room = viewSize > kRetvalValueOffset ? (viewSize - kRetvalValueOffset) / sizeof(wchar_t) : 0;
    const unsigned char* p = bytes + kRetvalValueOffset;
    for (size_t i = 0; i < room; ++i) {
        if (p[2 * i] == 0 && p[2 * i + 1] == 0) {
            *terminated = true;
            return i;
        }
    }
    *terminated = false;
    return room;
}
}  // namespace

bool ReadRetvalRecord(const void* view, size_t viewSize, CCefV8Retval* out) {
    if (!view || !out || viewSize < sizeof(int32_t)) return false;
    const auto* bytes = static_cast<const unsigned char*>(view);
    int32_t type;
    memcpy(&type, bytes, sizeof type);
    int32_t word = 0;
    // An int or bool record cut short after its type word reads as 0.
    if (viewSize >= kRetvalValueOffset + sizeof(int32_t)) memcpy(&word, bytes + kRetvalValueOffset, sizeof word);
    switch (type) {
        case RETVAL_INT:
            out->SetInt(word);
            break;
        case RETVAL_BOOL:
            out->SetBool(word);
            break;
        case RETVAL_STRING: {
            bool terminated = false;
            size_t n = BoundedTextLength(bytes, viewSize, &terminated);
            // The extra zeroed unit terminates the copy even when the view held no terminator;
            // SetString copies it again, so the temporary is freed.
            wchar_t* text = new wchar_t[n + 1]();
            memcpy(text, bytes + kRetvalValueOffset, n * sizeof(wchar_t));
            out->SetString(text);
            delete[] text;
            break;
        }
        default:
            // Unknown codes read as none; the object keeps that type and a null value.
            out->ReleaseText();
            out->m_type = type;
            break;
    }
    return true;
}

size_t RetvalRecordSize(const void* view, size_t viewSize) {
    if (!view || viewSize < sizeof(int32_t)) return 0;
    const auto* bytes = static_cast<const unsigned char*>(view);
    int32_t type;
    memcpy(&type, bytes, sizeof type);
    size_t size = sizeof(int32_t);
    if (type == RETVAL_INT || type == RETVAL_BOOL) {
        size = kRetvalValueOffset + sizeof(int32_t);
    } else if (type == RETVAL_STRING) {
        bool terminated = false;
        size_t n = BoundedTextLength(bytes, viewSize, &terminated);
        // A terminated "hi" gives 4 + 3 × 2 = 10 bytes; without a terminator, only the units up to
        // the view's end count.
        size = kRetvalValueOffset + (n + (terminated ? 1 : 0)) * sizeof(wchar_t);
    }
    return size < viewSize ? size : viewSize;
}
