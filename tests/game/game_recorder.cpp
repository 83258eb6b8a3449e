// Stands in for the game: records what it was started with, then exits.
// The record goes to $TWC_RECORD_DIR/<pid>.rec as NUL-separated key and value pairs:
// "cwd", "fd0", "fd1", "fd2" (what the standard streams are connected to), then one
// "arg" per entry of the argument vector after the program name.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>
#include <limits.h>

static std::string linkTarget(const char *link)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(link, buffer, sizeof buffer);
    return n < 0 ? std::string("(none)") : std::string(buffer, size_t(n));
}

static void field(std::string &out, const char *key, const std::string &value)
{
    out.append(key);
    out.push_back('\0');
    out.append(value);
    out.push_back('\0');
}

int main(int argc, char **argv)
{
    const char *folder = std::getenv("TWC_RECORD_DIR");
    if (!folder)
        return 2;
    std::string record;
    char cwd[PATH_MAX];
    field(record, "cwd", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
    field(record, "fd0", linkTarget("/proc/self/fd/0"));
    field(record, "fd1", linkTarget("/proc/self/fd/1"));
    field(record, "fd2", linkTarget("/proc/self/fd/2"));
    for (int i = 1; i < argc; ++i)
        field(record, "arg", argv[i]);

    // Written aside, then renamed, so a reader never sees half a record.
    const std::string base = std::string(folder) + "/" + std::to_string(getpid());
    const std::string partial = base + ".part";
    FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 3;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written)
        return 4;
    return std::rename(partial.c_str(), (base + ".rec").c_str()) == 0 ? 0 : 5;
}
