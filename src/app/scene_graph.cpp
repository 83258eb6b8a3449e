// Qt Quick's OpenGL scene graph on a software rasteriser (Mesa's llvmpipe under a virtual
// display, no GPU on Windows) costs about 100 MB and draws this form-like screen no
// better than the software scene graph: pick the latter there.

#include "app/scene_graph.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>

#ifdef TWC_HAVE_XCB
#include <xcb/xcb.h>
#endif
#ifdef Q_OS_WIN
#include "voice/platform/windows/com_ptr.h"

#include <dxgi.h>
#endif

namespace twc {

Q_LOGGING_CATEGORY(lcSceneGraph, "twc.scenegraph", QtWarningMsg)

bool isSoftwareRenderer(const QString &renderer)
{
    static const char *const kSoftware[] = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader",
        "microsoft basic render driver", "gdi generic",
    };
    for (const char *name : kSoftware) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

SceneGraphDecision decideSceneGraph(const QString &qtQuickBackend, const QString &forced,
                                    const std::function<GraphicsProbe()> &probe)
{
    if (!qtQuickBackend.isEmpty())
        return {SceneGraph::PlatformDefault, QStringLiteral("QT_QUICK_BACKEND=") + qtQuickBackend};
    const QString value = forced.trimmed().toLower();
    if (value == u"software")
        return {SceneGraph::Software, QStringLiteral("TWC_SCENE_GRAPH=software")};
    if (value == u"opengl")
        return {SceneGraph::OpenGL, QStringLiteral("TWC_SCENE_GRAPH=opengl")};
    if (!value.isEmpty() && value != u"auto")
        qCWarning(lcSceneGraph) << "TWC_SCENE_GRAPH: valeur inconnue" << forced << "(software, opengl ou auto)";
    const GraphicsProbe found = probe();
    return {found.softwareOnly ? SceneGraph::Software : SceneGraph::PlatformDefault, found.reason};
}

namespace {

bool envFlag(const char *name)
{
    const QByteArray value = qgetenv(name).trimmed().toLower();
    return !value.isEmpty() && value != "0" && value != "false";
}

// The renderer string of a throw-away context. Loads the OpenGL driver, so it is used only
// where hardware is likely and the driver will be loaded for the window anyway.
GraphicsProbe probeOpenGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {true, QStringLiteral("aucun contexte OpenGL")};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return {true, QStringLiteral("contexte OpenGL inutilisable")};
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString name = renderer ? QString::fromLatin1(renderer) : QString();
    context.doneCurrent();
    return {isSoftwareRenderer(name), QStringLiteral("OpenGL: ") + name};
}

#ifdef TWC_HAVE_XCB
bool hasExtension(xcb_connection_t *connection, const char *name)
{
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(qstrlen(name)), name), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

// Mesa draws in hardware only through DRI3 or DRI2, the proprietary NVIDIA driver through
// its own extension; an X server with none of them (Xvfb, Xvnc, a remote display) leaves
// only a software rasteriser. That costs one round trip; the renderer string is asked
// only where the server offers direct rendering.
GraphicsProbe probeX11()
{
    if (envFlag("LIBGL_ALWAYS_SOFTWARE"))
        return {true, QStringLiteral("LIBGL_ALWAYS_SOFTWARE")};
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {false, QStringLiteral("pas de connexion X")};
    if (!hasExtension(connection, "DRI3") && !hasExtension(connection, "DRI2")
        && !hasExtension(connection, "NV-GLX"))
        return {true, QStringLiteral("serveur X sans rendu direct (ni DRI3, ni DRI2, ni NV-GLX)")};
    return probeOpenGLRenderer();
}
#endif

#ifdef Q_OS_WIN
// Qt draws with Direct3D 11 on the first adapter; without a GPU driver that adapter is
// Microsoft's Basic Render Driver (WARP).
GraphicsProbe probeDxgi()
{
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.outVoid())))
        return {true, QStringLiteral("pas de DXGI")};
    ComPtr<IDXGIAdapter1> adapter;
    GraphicsProbe result{true, QStringLiteral("aucun adaptateur graphique")};
    if (SUCCEEDED(factory->EnumAdapters1(0, adapter.out()))) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc))) {
            const QString name = QString::fromWCharArray(desc.Description);
            const bool basic = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)
                || (desc.VendorId == 0x1414 && desc.DeviceId == 0x8c) || isSoftwareRenderer(name);
            result = {basic, QStringLiteral("Direct3D: ") + name};
        }
    }
    return result;
}
#endif

GraphicsProbe probePlatform()
{
    const QString platform = QGuiApplication::platformName();
#ifdef Q_OS_WIN
    if (platform == u"windows")
        return probeDxgi();
#endif
#ifdef TWC_HAVE_XCB
    if (platform == u"xcb")
        return probeX11();
#endif
    if (platform.startsWith(u"wayland"))
        return probeOpenGLRenderer();
    // offscreen, minimal, eglfs...: Qt's own choice.
    return {false, QStringLiteral("plateforme ") + platform};
}

} // namespace

SceneGraphDecision applySceneGraphChoice()
{
    QElapsedTimer timer;
    timer.start();
    // Qt's own variables keep precedence: it reads them itself.
    QString qtChoice = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (qtChoice.isEmpty() && qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        qtChoice = QStringLiteral("rhi/") + qEnvironmentVariable("QSG_RHI_BACKEND");
    const SceneGraphDecision decision =
        decideSceneGraph(qtChoice, qEnvironmentVariable("TWC_SCENE_GRAPH"), probePlatform);
    if (decision.graph == SceneGraph::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    else if (decision.graph == SceneGraph::OpenGL)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    qCInfo(lcSceneGraph).noquote() << "scene graph:"
                                   << (decision.graph == SceneGraph::Software ? "software"
                                       : decision.graph == SceneGraph::OpenGL ? "opengl"
                                                                              : "Qt's default")
                                   << "-" << decision.reason << "-" << timer.nsecsElapsed() / 1000 << "µs";
    return decision;
}

} // namespace twc
