// Plain Win32, no Qt: CI checks this file with the mingw-w64 cross compiler.
#include "desktop/shellopenwith_windows.h"

#include <windows.h>

#include <shellapi.h>

bool shellOpenWith(const std::wstring& path) {
    // rundll32 shows the chooser in a process of its own; the wide-character entry point hands the
    // path over unchanged, blanks and letters beyond ASCII included.
    const std::wstring parameters = L"shell32.dll,OpenAs_RunDLL " + path;
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", L"rundll32.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}
