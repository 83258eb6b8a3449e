#include "state/repaint_rule.h"

namespace twc {

RepaintRule::RepaintRule(QObject *owner, std::function<void()> notify)
    : m_owner(owner)
    , m_notify(std::move(notify))
{
}

void RepaintRule::request()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(m_owner, [this] { flush(); }, Qt::QueuedConnection);
}

void RepaintRule::flush()
{
    m_scheduled = false;
    if (m_stopped)
        return; // a page that has gone draws nothing
    ++m_count;
    m_notify();
}

} // namespace twc
