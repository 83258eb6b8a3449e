// Stands in for the game as luanti\bin\luanti.exe: records what it was started with in
// record.txt beside itself, then exits. One field a line, "<name>\t<value>" in UTF-8:
// "commandline" (as Windows handed it over), "cwd", one "arg" per argument after the
// program's name (as the C runtime splits them), and "password-file" (what the file named
// by --password-file holds). With TWC_FAKE_GAME_STAY_MS in its environment it then stays
// that long, as a game the player is in.
#include <windows.h>

#include <string>
#include <vector>

static std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

static std::string fileContent(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(unreadable)";
    std::string out;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        out.append(buffer, read);
    CloseHandle(file);
    return out;
}

int wmain(int argc, wchar_t **argv)
{
    std::string record = "commandline\t" + utf8(GetCommandLineW()) + "\n";
    std::vector<wchar_t> cwd(GetCurrentDirectoryW(0, nullptr) + 1);
    GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data());
    record += "cwd\t" + utf8(cwd.data()) + "\n";
    for (int i = 1; i < argc; ++i) {
        record += "arg\t" + utf8(argv[i]) + "\n";
        if (std::wstring(argv[i]) == L"--password-file" && i + 1 < argc)
            record += "password-file\t" + fileContent(argv[i + 1]) + "\n";
    }

    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    // Written aside, then renamed, so a reader never sees half a record.
    const std::wstring partial = folder + L"record.part", done = folder + L"record.txt";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    const bool ok = WriteFile(file, record.data(), DWORD(record.size()), &written, nullptr) && written == record.size();
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 4;
    wchar_t stay[32];
    const DWORD stayLength = GetEnvironmentVariableW(L"TWC_FAKE_GAME_STAY_MS", stay, 32);
    if (stayLength > 0 && stayLength < 32)
        Sleep(DWORD(_wtoi(stay)));
    return 0;
}
