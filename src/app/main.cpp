#include "app/launcher_home_page.h"
#include "app/production_dependencies.h"
#include "app/scene_graph.h"
#include "app/tarnwick_connect_app.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <utility>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    twc::registerPlatformTypes();
    twc::applySceneGraphChoice();

    std::unique_ptr<twc::LauncherHomePageState> state(
        twc::LauncherHomePage::createState(twc::productionDependencies(QStringLiteral(TWC_EXTRA_CA_FILE))));
    QQmlApplicationEngine engine;
    if (!twc::TarnwickConnectApp().build(engine, state.get()))
        return 1;
    // The start-up benchmark asks for one line at the first frame on screen, then an exit.
    if (qEnvironmentVariableIsSet("TWC_BENCH_FIRST_FRAME")) {
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [] {
            std::puts("first-frame");
            std::fflush(stdout);
            QGuiApplication::exit(0);
        }, Qt::SingleShotConnection);
    }
    // Nothing but the screen before the first frame: the restore (credential store, engine,
    // devices) starts once it is shown, or after a while for a window started minimised.
    auto startRestore = [&state, started = std::make_shared<bool>(false)] {
        if (!std::exchange(*started, true))
            state->initState();
    };
    auto *shown = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QObject::connect(shown, &QQuickWindow::frameSwapped, state.get(), startRestore, Qt::SingleShotConnection);
    QTimer::singleShot(2000, state.get(), startRestore);
    const int status = QGuiApplication::exec();
    state->dispose();
    return status;
}
