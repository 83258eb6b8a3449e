#pragma once

#include "page/launcher_home_page_state.h"

namespace twc {

// Makes the QML types of the page state known to the engine.
void registerPlatformTypes();

// The real platform, backend and voice engine. `extraCaFile` is empty for a release;
// test and demo builds name the CA of their local backend.
PageDependencies productionDependencies(const QString &extraCaFile);

} // namespace twc
