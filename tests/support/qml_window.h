#pragma once

// Loads the real window (Main.qml) for a page state, as the application does, and finds
// items by objectName.

#include "page/launcher_home_page_state.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace twc::test {

class QmlWindow {
public:
    explicit QmlWindow(LauncherHomePageState *state, QSize size = QSize(1000, 900));
    ~QmlWindow();

    QQuickWindow *window() const { return m_window; }
    QQuickItem *item(const QString &objectName) const; // fails the test when missing
    // Lets bindings and layouts settle after a state change.
    void settle(int ms = 50) const;
    // Saves a PNG of the whole window under <build>/artifacts/<name>.png and returns its path.
    QString savePng(const QString &name) const;

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// root itself or the first of its descendants with that objectName; null when none.
QQuickItem *findItem(QQuickItem *root, const QString &objectName);

// Registers the QML types and the icon font once per process.
void initQmlOnce();

} // namespace twc::test
