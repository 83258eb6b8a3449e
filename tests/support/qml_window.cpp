#include "support/qml_window.h"

#include "app/production_dependencies.h"
#include "app/scene_graph.h"
#include "app/tarnwick_connect_app.h"

#include <QDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

namespace twc::test {

void initQmlOnce()
{
    static bool done = false;
    if (!done) {
        registerPlatformTypes();
        // The launcher's own switch, where the run asks for it (under Wine: Qt Quick's
        // Direct3D shaders do not compile there, and the launcher draws in software).
        if (qEnvironmentVariableIsSet("TWC_SCENE_GRAPH"))
            applySceneGraphChoice();
        done = true;
    }
}

QmlWindow::QmlWindow(LauncherHomePageState *state, QSize size)
    : m_engine(std::make_unique<QQmlApplicationEngine>())
{
    initQmlOnce();
    if (!TarnwickConnectApp().build(*m_engine, state))
        qFatal("the window could not be created");
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    m_window->resize(size);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window))
        qWarning("window not exposed");
    settle();
}

QmlWindow::~QmlWindow() = default;

// Walks the visual tree: Flickable content and popups are not always QObject children.
QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    return nullptr;
}

QQuickItem *QmlWindow::item(const QString &objectName) const
{
    QQuickItem *found = findItem(m_window->contentItem(), objectName);
    if (!found)
        qFatal("no item named %s", qPrintable(objectName));
    return found;
}

void QmlWindow::settle(int ms) const
{
    QTest::qWait(ms);
    m_window->contentItem()->polish();
    QCoreApplication::processEvents();
}

QString QmlWindow::savePng(const QString &name) const
{
    const QString dir = QStringLiteral(TWC_BUILD_DIR "/artifacts");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    m_window->grabWindow().save(path);
    return path;
}

} // namespace twc::test
