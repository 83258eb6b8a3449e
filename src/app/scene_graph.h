#pragma once

#include <QString>

#include <functional>

namespace twc {

// Which Qt Quick scene graph the window uses.
enum class SceneGraph {
    PlatformDefault, // Qt's own choice (Direct3D on Windows, OpenGL elsewhere)
    Software,
    OpenGL,
};

// What the graphics stack offers, found once before the window exists.
struct GraphicsProbe {
    bool softwareOnly = false; // only a software rasteriser would draw
    QString reason;            // for the log: what told
};

// The choice, in order: Qt's QT_QUICK_BACKEND wins (Qt reads it itself), then
// TWC_SCENE_GRAPH (software, opengl or auto), then the probe, run only when needed.
struct SceneGraphDecision {
    SceneGraph graph = SceneGraph::PlatformDefault;
    QString reason;
};
SceneGraphDecision decideSceneGraph(const QString &qtQuickBackend, const QString &forced,
                                    const std::function<GraphicsProbe()> &probe);

// True for the names software OpenGL and Direct3D drivers give as their renderer.
bool isSoftwareRenderer(const QString &renderer);

// Probes the platform and sets the scene graph; call after the QGuiApplication and before
// the first QQuickWindow.
SceneGraphDecision applySceneGraphChoice();

} // namespace twc
