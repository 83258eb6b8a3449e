#pragma once

#include "page/launcher_home_page_state.h"

namespace twc {

// The single page. Carries no data; creates the page state with all its defaults.
class LauncherHomePage {
public:
    static LauncherHomePageState *createState(PageDependencies dependencies, QObject *parent = nullptr)
    {
        return new LauncherHomePageState(std::move(dependencies), parent);
    }
};

} // namespace twc
