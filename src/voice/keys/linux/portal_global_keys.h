#pragma once

// The desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts) on the
// session bus: one session, created at once; bind() asks the desktop to bind our
// shortcuts (its own dialog chooses the keys), then Activated and Deactivated of our
// session arrive as shortcutActivated and shortcutDeactivated.

#include "voice/keys/global_keys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <optional>

namespace twc::hotkeys {

class PortalGlobalKeys final : public GlobalKeys {
    Q_OBJECT
public:
    // Nullptr, with the reason in `why`, when nobody on the bus offers the portal. Does not
    // start a portal that is not running: a desktop that offers one has it running.
    static std::unique_ptr<PortalGlobalKeys> open(QString *why, QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalGlobalKeys() override;

    Kind kind() const override { return Kind::Shortcuts; }
    void bind(const QList<Shortcut> &shortcuts) override;

private Q_SLOTS:
    void onSessionResponse(uint response, const QVariantMap &results);
    void onBindResponse(uint response, const QVariantMap &results);
    void onActivated(const QDBusMessage &signal);
    void onDeactivated(const QDBusMessage &signal);
    void onSessionClosed(const QVariantMap &details);

private:
    explicit PortalGlobalKeys(QDBusConnection bus);
    void createSession();
    void sendBind();
    // Calls method with a handle_token, having subscribed to its Request's Response first
    // (the portal may answer before the call returns). A refused call fails the session
    // (CreateSession) or the bind.
    void request(const QString &method, QVariantList arguments, QVariantMap options, const char *slot);
    void fail(const QString &why);
    // The shortcut id of an Activated or Deactivated of our session; empty for another's.
    QString ourShortcut(const QDBusMessage &signal) const;

    QDBusConnection m_bus;
    QString m_session; // our session's object path, once created
    std::optional<QList<Shortcut>> m_wanted; // a bind asked before the session exists
    QString m_pendingBind; // the Request path of a bind under way
    int m_tokens = 0;
    bool m_lost = false;
};

} // namespace twc::hotkeys
