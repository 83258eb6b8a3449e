// What the Wine tests ask of Windows from inside the prefix.
//   wine_helper close <window title>          asks the window to close, as its close button does
//   wine_helper visible <window title>        exit status 0 when such a window is shown
//   wine_helper cred-write <target> <secret>  a generic credential, the secret as UTF-8
//   wine_helper cred-read <target>            prints a generic credential's secret (exit 1: none)
#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <cwchar>
#include <string>

static std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

int wmain(int argc, wchar_t **argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if ((command == L"close" || command == L"visible") && argc == 3) {
        HWND window = FindWindowW(nullptr, argv[2]);
        if (command == L"close")
            return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
        return window && IsWindowVisible(window) ? 0 : 1;
    }
    if (command == L"cred-write" && argc == 4) {
        std::string secret = utf8(argv[3]);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = argv[2];
        credential.CredentialBlobSize = DWORD(secret.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        return CredWriteW(&credential, 0) ? 0 : 1;
    }
    if (command == L"cred-read" && argc == 3) {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(argv[2], CRED_TYPE_GENERIC, 0, &credential))
            return 1;
        std::fwrite(credential->CredentialBlob, 1, credential->CredentialBlobSize, stdout);
        CredFree(credential);
        return 0;
    }
    std::fwprintf(stderr, L"usage: wine_helper close|visible <title> | cred-write <target> <secret> | cred-read <target>\n");
    return 2;
}
