#pragma once

#include <QObject>

#include <functional>

namespace twc {

// The repaint rule of one object on the page: requests made before control returns to the
// event loop give one notification then. Lives on the UI thread, inside its owner; a
// notification still queued when the owner goes is dropped with it.
class RepaintRule {
public:
    // notify emits the owner's notification.
    RepaintRule(QObject *owner, std::function<void()> notify);

    void request();
    // The page has gone: requests are taken but nothing is notified any more.
    void stop() { m_stopped = true; }
    // Notifications given so far.
    int count() const { return m_count; }

private:
    void flush();

    QObject *m_owner;
    std::function<void()> m_notify;
    bool m_scheduled = false;
    bool m_stopped = false;
    int m_count = 0;
};

} // namespace twc
