#pragma once

#include <QString>

class QQmlApplicationEngine;

namespace twc {

class LauncherHomePageState;

// The application object: title, theme, locale and the one page. Holds no data.
class TarnwickConnectApp {
public:
    static QString title() { return QStringLiteral("Tarnwick Dudevod"); }

    // Applies the application-wide settings and loads the window showing the home page
    // drawn from `state`. Returns false when the window could not be created.
    bool build(QQmlApplicationEngine &engine, LauncherHomePageState *state) const;
};

} // namespace twc
