// What the Wine tests ask of Windows from inside the prefix.
//   wine_helper close <window title>   asks the window to close, as its close button does
//   wine_helper visible <window title> exit status 0 when such a window is shown
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: wine_helper close|visible <window title>\n");
        return 2;
    }
    HWND window = FindWindowW(nullptr, argv[2]);
    if (std::wcscmp(argv[1], L"close") == 0)
        return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (std::wcscmp(argv[1], L"visible") == 0)
        return window && IsWindowVisible(window) ? 0 : 1;
    return 2;
}
