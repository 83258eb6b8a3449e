// What the Wine tests ask of Windows from inside the prefix.
//   wine_helper close <window title>          asks the window to close, as its close button does
//   wine_helper visible <window title>        exit status 0 when such a window is shown
//   wine_helper cred-write <target> <secret>  a generic credential, the secret as UTF-8
//   wine_helper cred-read <target>            prints a generic credential's secret (exit 1: none)
//   wine_helper trust-ca <PEM file>           adds a CA certificate to the user's Root store
#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    if (command == L"trust-ca" && argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DWORD size = 0;
        if (pem.empty() || !CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                                 nullptr, nullptr))
            return 1;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                  nullptr))
            return 1;
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!root)
            return 1;
        const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        CertCloseStore(root, 0);
        return added ? 0 : 1;
    }
    std::fwprintf(stderr, L"usage: wine_helper close|visible <title> | cred-write <target> <secret> | cred-read <target> | trust-ca <PEM file>\n");
    return 2;
}
