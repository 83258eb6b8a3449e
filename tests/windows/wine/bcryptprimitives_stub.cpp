// Wine 8.0 has no bcryptprimitives.dll, whose ProcessPrng LiveKit's engine imports (Wine
// has it from 8.13 on, Windows from 8). This stand-in goes into the tests' Wine prefix
// only; it is never shipped.
#include <windows.h>
#include <bcrypt.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size)
{
    while (size > 0) {
        const ULONG chunk = size > 0x10000000 ? 0x10000000 : ULONG(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return FALSE;
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
