// Small helpers of CEF's base library.
#pragma once

// Deleted declarations make any copy a compile error; the use site supplies the closing semicolon.
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
    TypeName(const TypeName&) = delete;    \
    void operator=(const TypeName&) = delete

#define DISALLOW_IMPLICIT_CONSTRUCTORS(TypeName) \
    TypeName() = delete;                         \
    DISALLOW_COPY_AND_ASSIGN(TypeName)

#define ALLOW_UNUSED_LOCAL(x) (void)(x)
