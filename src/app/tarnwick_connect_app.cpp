#include "app/tarnwick_connect_app.h"

#include "page/launcher_home_page_state.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace twc {

bool TarnwickConnectApp::build(QQmlApplicationEngine &engine, LauncherHomePageState *state) const
{
    QGuiApplication::setApplicationDisplayName(title());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    static const bool fontLoaded =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf")) >= 0;
    Q_UNUSED(fontLoaded);

    engine.setInitialProperties({{QStringLiteral("pageState"), QVariant::fromValue(state)}});
    engine.load(QUrl(QStringLiteral("qrc:/Tarnwick/Main.qml")));
    return !engine.rootObjects().isEmpty();
}

} // namespace twc
