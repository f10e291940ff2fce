#!/usr/bin/env python3
"""The import tables of the built module and host library, read from the
files: every call imported by name must be one that the oldest systems the
module runs on have (Windows 95 and Windows NT 4.0), since a loader refuses a
library that imports anything its system lacks. Newer calls are looked up at
run time, each with a fallback. The headers must not ask for a later system.
A 64-bit file (PE32+) is held to the oldest 64-bit Windows instead, XP x64 and
Server 2003 x64 (NT 5.2): the same calls, and the few its width has of its own.

    import_tables_test.py MODULE.qfl HOSTKIT.dll ...

Prints one line per file and 'N passed, N failed' at the end."""
import os
import struct
import sys

# The calls each system library may give, and why the module needs them.
WIN95 = {
    "kernel32.dll": {
        # resources, messages, the system family
        "GetVersion", "FindResourceA", "SizeofResource", "LoadResource", "LockResource", "FreeResource",
        # files: settings files and the filter maker's copy
        "CreateFileA", "ReadFile", "WriteFile", "SetEndOfFile", "FlushFileBuffers", "CloseHandle", "DeleteFileA",
        "CopyFileA", "MoveFileA", "GetFileSize", "GetFileAttributesA", "GetFileInformationByHandle", "SetFileTime",
        "GetSystemTimeAsFileTime", "GetTempFileNameA", "GetModuleFileNameA", "CreateFileMappingA", "MapViewOfFile",
        "UnmapViewOfFile", "OpenFile", "_lread", "_lwrite", "_lclose",
        # executable memory for the compiled routines
        "VirtualAlloc", "VirtualFree", "VirtualProtect", "VirtualQuery", "FlushInstructionCache", "GetCurrentProcess",
        # the worker threads of a full run, and calls looked up at run time
        "CreateThread", "CreateEventA", "SetEvent", "ResetEvent", "WaitForSingleObject", "WaitForMultipleObjects",
        "GetSystemInfo", "GetEnvironmentVariableA", "GetCurrentThreadId", "Sleep", "GetModuleHandleA", "GetProcAddress",
        # the keystroke test's clock
        "QueryPerformanceCounter", "QueryPerformanceFrequency", "GetTickCount",
        # memory blocks of the host library
        "GetProcessHeap", "HeapAlloc", "HeapFree", "MulDiv",
        # the C runtime's start-up in a library
        "InitializeCriticalSection", "DeleteCriticalSection", "EnterCriticalSection", "LeaveCriticalSection",
        "TlsGetValue", "LoadLibraryA", "FreeLibrary", "GetLastError", "SetLastError",
    },
    "user32.dll": {
        # the dialogs, their controls, message boxes and strings
        "DialogBoxParamA", "EndDialog", "GetDlgItem", "SetDlgItemTextA", "GetDlgItemTextA", "SetDlgItemInt",
        "GetDlgItemInt", "SendDlgItemMessageA", "CheckDlgButton", "IsDlgButtonChecked", "EnableWindow", "SetFocus",
        "SetWindowTextA", "ShowWindow", "UpdateWindow", "GetSystemMetrics", "LoadIconA", "DrawIcon", "LoadStringA",
        "wsprintfA", "MessageBoxA", "MessageBeep", "SetTimer", "KillTimer", "PeekMessageA",
        # the preview's frame and the dialog look
        "GetWindowRect", "ClientToScreen", "GetDC", "ReleaseDC", "InflateRect", "FrameRect", "GetSysColor",
        "GetClientRect", "MapWindowPoints", "PtInRect",
        # the host library's slider class and dialog centring
        "BeginPaint", "EndPaint", "DefWindowProcA", "DrawEdge", "DrawFocusRect", "FillRect", "GetCapture",
        "SetCapture", "ReleaseCapture", "GetClassInfoA", "GetClassLongA", "GetCursorPos", "GetDlgCtrlID", "GetFocus",
        "GetParent", "GetSysColorBrush", "GetWindow", "GetWindowLongA", "SetWindowLongA", "InvalidateRect",
        "IsIconic", "IsWindow", "IsWindowEnabled", "IsWindowVisible", "LoadCursorA", "PostMessageA", "SendMessageA",
        "RegisterClassA", "UnregisterClassA", "RegisterWindowMessageA", "ScreenToClient", "SetWindowPos",
        "SystemParametersInfoA",
    },
    "gdi32.dll": {
        "GetStockObject", "CreateSolidBrush", "DeleteObject", "SetBkColor", "SetBkMode", "ExtTextOutA",
        "BitBlt", "CreateCompatibleBitmap", "CreateCompatibleDC", "DeleteDC", "SelectObject", "GetObjectType",
        # the about box's texts fitted to their place, the preview's place erased
        "GetTextExtentPoint32A", "GetTextMetricsA", "IntersectClipRect",
    },
    "comdlg32.dll": {"GetOpenFileNameA", "GetSaveFileNameA"},
    # The system's C runtime, as its first releases for both families hold it.
    "msvcrt.dll": {
        "__setusermatherr", "_amsg_exit", "_errno", "_initterm", "_iob", "_lock", "_unlock", "_onexit",
        "__dllonexit", "abort", "atexit", "calloc", "free", "malloc", "realloc", "fwrite", "fputc", "vfprintf",
        "memcmp", "memcpy", "memmove", "memset", "strcmp", "strlen", "strncmp", "strncpy", "strchr", "strrchr",
        "strtol", "atol", "atoi", "_itoa", "_splitpath", "_makepath", "_access", "_chmod", "_stricmp", "_strnicmp",
    },
    # The host library: the operations a host's library offers, no more.
    "hostkit.dll": {
        "NewPtr", "DisposPtr", "FixDiv", "FracCos", "Fix2Long", "FixATan2", "RegisterSlider", "UnRegisterSlider",
        "SetSliderRange", "SetSliderPos", "CenterWindow", "WinToMacRect", "MacToWinRect",
    },
}

# What the oldest 64-bit Windows has besides: the pointer-sized window calls
# (in 32 bits the headers' names for the calls above) and the C runtime's own
# access to its streams.
WIN64 = {
    "user32.dll": {"GetClassLongPtrA", "GetWindowLongPtrA", "SetWindowLongPtrA"},
    "msvcrt.dll": {"__iob_func"},
}

# Calls of later systems that the module uses where they are there: looked
# up at run time, never imported.
LATER = {"SignalObjectAndWait", "QueueUserAPC", "MoveFileExA", "GetFileSizeEx", "MonitorFromRect",
         "GetMonitorInfoA"}


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = u32(data, 0x3C)
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        count, optional_size = u16(data, self.pe + 6), u16(data, self.pe + 20)
        self.optional = self.pe + 24
        self.wide = u16(data, self.optional) == 0x20B
        self.sections = []
        for i in range(count):
            at = self.optional + optional_size + 40 * i
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(f"address {rva:#x} lies in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def versions(self):
        """Major and minor versions of the system and of the subsystem the file asks for."""
        return struct.unpack_from("<HH", self.data, self.optional + 40), \
            struct.unpack_from("<HH", self.data, self.optional + 48)

    def imports(self):
        """{library, lower case: [names]}; an import by ordinal as '#N'."""
        directory = self.optional + (112 if self.wide else 96) + 8
        result = {}
        entry = self.offset(u32(self.data, directory))
        thunk_size, ordinal_flag = (8, 1 << 63) if self.wide else (4, 1 << 31)
        while u32(self.data, entry + 12):
            library = self.string(u32(self.data, entry + 12)).lower()
            lookup = u32(self.data, entry) or u32(self.data, entry + 16)
            at = self.offset(lookup)
            names = result.setdefault(library, [])
            while True:
                value = struct.unpack_from("<Q" if self.wide else "<I", self.data, at)[0]
                if not value:
                    break
                names.append(f"#{value & 0xFFFF}" if value & ordinal_flag else self.string((value & 0x7FFFFFFF) + 2))
                at += thunk_size
            entry += 20
        return result


def check_file(path):
    """The problems of one file: empty when it loads on the oldest systems."""
    with open(path, "rb") as source:
        pe = Pe(source.read())
    problems = []
    system, subsystem = pe.versions()
    oldest = (5, 2) if pe.wide else (4, 0)
    if system > oldest or subsystem > oldest:
        problems.append(f"asks for system {system[0]}.{system[1]}, subsystem {subsystem[0]}.{subsystem[1]}")
    imports = pe.imports()
    if not imports:
        problems.append("no import table read")
    for library, names in sorted(imports.items()):
        allowed = WIN95.get(library)
        if allowed is not None and pe.wide:
            allowed = allowed | WIN64.get(library, set())
        if allowed is None:
            problems.append(f"imports {library}, a library the oldest systems do not have")
            continue
        for name in names:
            if name in LATER:
                problems.append(f"imports {library} {name}, which only later systems have; look it up at run time")
            elif name not in allowed:
                problems.append(f"imports {library} {name}, which is not known to be on "
                                + ("64-bit Windows XP and Server 2003" if pe.wide else "Windows 95 and NT 4.0"))
    return problems, sum(len(names) for names in imports.values())


def main():
    passed = failed = 0
    for path in sys.argv[1:]:
        problems, count = check_file(path)
        if problems:
            failed += 1
            print(f"FAIL {os.path.basename(path)}")
            for problem in problems:
                print(f"     {problem}")
        else:
            passed += 1
            print(f"ok   {os.path.basename(path)}: {count} calls, all on the oldest systems")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
