#!/usr/bin/env python3
"""Checks the 32-bit x86 executables of the shipping build with the toolchain's objdump: machine, GUI subsystem,
large-address awareness, manifest, exports and the DLLs they load (the C++ and GCC run-time libraries linked in).

Usage: check_pe.py <32-bit build dir> [objdump]. Exit status 0 when every check holds; each failure is printed.
When KEL_BUILD32_STATUS names a file, the build is still running beside the tests: the check first waits until
that file holds the build's exit status (KEL_BUILD32_LOG: its output)."""
import os
import re
import subprocess
import sys
import time

BUILD_WAIT_SECONDS = 1200

RUNTIME_DLLS = ("libstdc++", "libgcc_s", "libwinpthread", "msvcp", "vcruntime", "msvcr1")


def objdump(tool, args, exe):
    return subprocess.run([tool, *args, exe], check=True, capture_output=True, text=True).stdout


def manifest_of(tool, exe):
    """The manifest's XML text, taken from objdump's hex dump of the resource section."""
    dump = objdump(tool, ["-s", "-j", ".rsrc"], exe)
    data = bytearray()
    for line in dump.splitlines():
        m = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line + " ")
        if m:
            data += bytes.fromhex(m.group(1).replace(" ", ""))
    start = data.find(b"<assembly")
    end = data.find(b"</assembly>", start)
    return data[start:end + len(b"</assembly>")].decode("utf-8") if start >= 0 and end >= 0 else ""


def check(exe, tool, large_address_aware, execution_level, common_controls, forbidden_dlls):
    errors = []
    headers = objdump(tool, ["-p"], exe)
    if "file format pei-i386" not in headers:
        errors.append("not a 32-bit x86 executable")
    if not re.search(r"^Magic\s+010b", headers, re.M):
        errors.append("not a PE32 image")
    if not re.search(r"^Subsystem\s+00000002", headers, re.M):
        errors.append("not a Windows GUI program")
    if ("large address aware" in headers) != large_address_aware:
        errors.append("large-address-aware flag is %s" % ("missing" if large_address_aware else "set"))
    if re.search(r"^There is an export table", headers, re.M) or "[Ordinal/Name Pointer] Table" in headers:
        errors.append("exports symbols")
    dlls = [d.lower() for d in re.findall(r"^\s*DLL Name: (\S+)", headers, re.M)]
    for dll in dlls:
        if dll.startswith(RUNTIME_DLLS) or dll in forbidden_dlls:
            errors.append("loads " + dll)
    manifest = manifest_of(tool, exe)
    if not manifest:
        errors.append("no manifest")
    else:
        level = re.search(r'<requestedExecutionLevel\s+level="([^"]+)"\s+uiAccess="([^"]+)"', manifest)
        if not level or level.groups() != (execution_level, "false"):
            errors.append("execution level %s, not %s" % (level.groups() if level else None, execution_level))
        controls = re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.', manifest) is not None
        if controls != common_controls:
            errors.append("common controls 6 %s" % ("missing" if common_controls else "declared"))
        if not common_controls and "<dependency" in manifest:
            errors.append("declares a dependency")
    return errors, dlls


def wait_for_build(status_file, log_file):
    """None once the build has ended well, else what went wrong."""
    deadline = time.monotonic() + BUILD_WAIT_SECONDS
    while not os.path.exists(status_file):
        if time.monotonic() > deadline:
            return "the 32-bit build did not end within %d s" % BUILD_WAIT_SECONDS
        time.sleep(1)
    status = open(status_file).read().strip()
    if status == "0":
        return None
    tail = open(log_file, errors="replace").read().splitlines()[-40:] if log_file and os.path.exists(log_file) else []
    return "\n".join(tail + ["the 32-bit build failed with status %s (%s)" % (status, log_file)])


def main():
    build = sys.argv[1]
    status_file = os.environ.get("KEL_BUILD32_STATUS")
    if status_file:
        error = wait_for_build(status_file, os.environ.get("KEL_BUILD32_LOG"))
        if error:
            print(error)
            return 1
    tool = sys.argv[2] if len(sys.argv) > 2 else "i686-w64-mingw32-objdump"
    failed = False
    programs = [
        # The renderer: large-address-aware, asInvoker, no other dependency, no MFC or DuiLib.
        ("kelRenderer/kelRenderer.exe", True, "asInvoker", False, ("mfc42u.dll", "mfc140u.dll", "duilib.dll")),
        # The main program: administrator rights and common controls 6.
        ("tumik_game/tumik_game.exe", False, "requireAdministrator", True, ()),
    ]
    for rel, laa, level, controls, forbidden in programs:
        exe = build + "/" + rel
        try:
            errors, dlls = check(exe, tool, laa, level, controls, forbidden)
        except (OSError, subprocess.CalledProcessError) as e:
            errors, dlls = ["cannot be read: %s" % e], []
        print("%s: loads %s" % (rel, ", ".join(dlls)))
        for e in errors:
            print("%s: %s" % (rel, e))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
