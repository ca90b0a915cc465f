// Root of the class tree: run-time class information for DECLARE_DYNAMIC/IMPLEMENT_DYNAMIC.
#pragma once

#include <windows.h>

class CObject;

// Each class has one static record: its name, its object size, and a pointer to its base class's
// record, which is null only for CObject.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;

    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

// Pastes the tokens into the record's name, so RUNTIME_CLASS(CDialog) is &CDialog::classCDialog.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Must sit inside a class derived from CObject, because it overrides GetRuntimeClass; it leaves
// access at public.
#define DECLARE_DYNAMIC(class_name)               \
public:                                           \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

// Goes in one source file per class; the base named here needs a record of its own, and that link
// forms the chain IsKindOf walks.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                      \
    const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                         RUNTIME_CLASS(base_class_name)};                   \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;

    BOOL IsKindOf(const CRuntimeClass* pClass) const;

protected:
    CObject() = default;

private:
    // Copying is deleted, so derived handle wrappers cannot be copied implicitly.
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};
