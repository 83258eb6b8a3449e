#pragma once

// Dependencies for a page shown only to look at and press: no settings, backend, game or
// voice. An operation that needs one of those must not be started with them.

#include "page/launcher_home_page_state.h"

namespace twc::test {

inline PageDependencies screenOnlyDependencies()
{
    PageDependencies deps;
    deps.defaultLuantiHost = QStringLiteral("jeu.example");
    deps.backendBaseUrl = QStringLiteral("https://api.example");
    return deps;
}

} // namespace twc::test
