#include "app/launcher_home_page.h"
#include "app/production_dependencies.h"
#include "app/scene_graph.h"
#include "app/tarnwick_connect_app.h"
#include "app/window_geometry.h"
#include "settings/local_settings.h"
#include "state/debug_console.h"
#include "state/failure.h"

#include <QCoro/QCoroTask>

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

namespace {

int run(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // The desktop entry's name: Wayland matches the window to it, and so to its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.tarnwick.Dudevod"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("fr.tarnwick.Dudevod"),
                                                    QIcon(QStringLiteral(":/Tarnwick/assets/icons/tarnwick_logo.png"))));
    twc::registerPlatformTypes();
    twc::applySceneGraphChoice();

    twc::PageDependencies deps = twc::productionDependencies(QStringLiteral(TWC_EXTRA_CA_FILE));
    twc::debug::openDiagnosticsFile(QFileInfo(deps.settings->filePath()).absolutePath()
                                    + QStringLiteral("/diagnostic.log"));
    const std::optional<QRect> savedGeometry = twc::window_geometry::readSaved(deps.settings->filePath());
    std::unique_ptr<twc::LauncherHomePageState> state(twc::LauncherHomePage::createState(std::move(deps)));
    QQmlApplicationEngine engine;
    if (!twc::TarnwickConnectApp().build(engine, state.get()))
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    // Placed before the first frame, so the window never jumps.
    if (window && savedGeometry)
        twc::window_geometry::apply(*window, *savedGeometry);
    // The start-up benchmark asks for one line at the first frame on screen, then an exit.
    if (window && qEnvironmentVariableIsSet("TWC_BENCH_FIRST_FRAME")) {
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
    // A restore still under way (a credential store that does not answer) must not hold
    // the exit: the geometry is then not saved.
    // Nor is it saved before the restore has put the saved values back (a window closed at
    // once): that save would write empty fields over them.
    if (window && state->restored() && !state->restoring()) {
        // A closed window keeps its last geometry.
        state->setWindowGeometry(twc::window_geometry::format(window->geometry()));
        QCoro::waitFor([](twc::LauncherHomePageState *page) -> QCoro::Task<> {
            try {
                co_await page->saveSettings();
            } catch (...) {
                twc::debug::line(QStringLiteral("Réglages non enregistrés à la fermeture : %1")
                                     .arg(twc::describeCurrentException()));
            }
        }(state.get()));
    }
    state->dispose();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    const int status = run(argc, argv);
#ifdef Q_OS_WIN
    // Every window, the page state and the application are gone, the settings saved and the
    // diagnostics file flushed line by line. The process ends here, without the DLLs' detach
    // that ExitProcess runs: MinGW's thread library can deadlock in it when ExitProcess has
    // killed a thread that held its lock, and the launcher then never ends (seen under
    // load: an invisible process that keeps its files open).
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
#endif
    return status;
}
