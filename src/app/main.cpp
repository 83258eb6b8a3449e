#include "app/launcher_home_page.h"
#include "app/production_dependencies.h"
#include "app/tarnwick_connect_app.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    twc::registerPlatformTypes();

    std::unique_ptr<twc::LauncherHomePageState> state(
        twc::LauncherHomePage::createState(twc::productionDependencies(QStringLiteral(TWC_EXTRA_CA_FILE))));
    QQmlApplicationEngine engine;
    if (!twc::TarnwickConnectApp().build(engine, state.get()))
        return 1;
    return QGuiApplication::exec();
}
