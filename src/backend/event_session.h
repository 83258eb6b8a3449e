#pragma once

// The event session: the token the participant pastes, its preparation against the
// backend, the event and the identity the backend names, and the token the running session
// speaks with. Shown by the event and identity cards.
//
// Session token: presence checks and media tokens use the token the last successful
// preparation accepted, else the restored one, else the token field as typed; a refused
// preparation or an edit of the field leaves the session where it was.
//
// Threading: UI thread only. Repaint rule: changes ask for one `changed`, given when
// control returns to the event loop; the status line is the page's.

#include "settings/local_settings.h"
#include "state/editable_text.h"
#include "state/page_links.h"
#include "state/repaint_rule.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace twc {

class BackendClient;

// What a successful preparation hands on to the game and to voice.
struct PreparedConnection {
    QString host;
    qint64 port = 30001;
    QString playerName;
    QString password;
    bool autoConnectVoice = false;
};

class EventSession : public QObject, public SessionFacts {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    Q_PROPERTY(twc::EditableText *tokenField READ tokenField CONSTANT)
    Q_PROPERTY(QString backendBaseUrl READ backendBaseUrl CONSTANT)
    Q_PROPERTY(QString eventName READ eventName NOTIFY changed)
    Q_PROPERTY(QString userLabel READ userLabel NOTIFY changed)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    // backendBaseUrl is shown on the event card; defaultLuantiHost stands in for a reply
    // that names no game host.
    EventSession(std::shared_ptr<BackendClient> backend, QString backendBaseUrl, QString defaultLuantiHost,
                 PageServices &page, QObject *parent = nullptr);

    EditableText *tokenField() const { return m_tokenField; }
    QString backendBaseUrl() const { return m_backendBaseUrl; }
    QString eventName() const { return m_eventName; }
    QString userLabel() const { return m_userLabel; }
    std::optional<qint64> eventId() const override { return m_eventId; }
    QString sessionToken() const override;
    // The token the last successful preparation accepted, or the restored one.
    std::optional<QString> acceptedToken() const { return m_sessionToken; }
    int rebuildCount() const { return m_repaint.count(); }
    void requestRepaint() { m_repaint.request(); }

    // Asks the backend for the event of the token field's text; on success fills the event,
    // the identity and the session's token, tells `prepared`, and saves every setting.
    // Never lets a failure escape: the status line tells it.
    QCoro::Task<> prepareConnection();
    Q_INVOKABLE void pressPrepareConnection();

    // The session's settings, as a save writes them, and the restore of what a save wrote.
    QList<std::pair<QString, QVariant>> settingsValues() const;
    void restoreSettings(const LocalSettings::Values &saved);

    // The page goes away: the token field is released and nothing repaints any more.
    void dispose();

Q_SIGNALS:
    void changed();
    // A preparation succeeded; sent before the status tells it, in the same repaint.
    void prepared(const twc::PreparedConnection &connection);

private:
    friend struct PageStateTestAccess;

    std::shared_ptr<BackendClient> m_backend;
    QString m_backendBaseUrl;
    QString m_defaultLuantiHost;
    PageServices &m_page;
    RepaintRule m_repaint;
    EditableText *m_tokenField = nullptr;
    QString m_eventName;
    QString m_userLabel;
    std::optional<qint64> m_eventId;
    std::optional<QString> m_sessionToken;
};

} // namespace twc
