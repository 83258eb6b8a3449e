#pragma once

// The game: where the game's server is and who the player is in it, finding the game's
// executable, starting it, and the game it started. Shown by the game connection card.
//
// Threading: UI thread only; coroutines suspend at platform calls. Repaint rule: changes
// ask for one `changed`, given when control returns to the event loop; the status line is
// the page's.

#include "settings/local_settings.h"
#include "state/editable_text.h"
#include "state/page_links.h"
#include "state/platform.h"
#include "state/repaint_rule.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace twc {

class LuantiGame : public QObject, public GameFacts {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    Q_PROPERTY(twc::EditableText *playerNameField READ playerNameField CONSTANT)
    Q_PROPERTY(twc::EditableText *passwordField READ passwordField CONSTANT)
    Q_PROPERTY(twc::EditableText *luantiPathField READ luantiPathField CONSTANT)
    Q_PROPERTY(twc::EditableText *hostField READ hostField CONSTANT)
    Q_PROPERTY(twc::EditableText *portField READ portField CONSTANT)
    // The game server the last preparation or launch settled on.
    Q_PROPERTY(QString luantiHost READ luantiHost NOTIFY changed)
    Q_PROPERTY(qint64 luantiPort READ luantiPort NOTIFY changed)
    Q_PROPERTY(int rebuildCount READ rebuildCount NOTIFY changed)

public:
    struct Dependencies {
        std::shared_ptr<LocalSettings> settings; // the saved game path
        std::shared_ptr<FileSystem> files;
        std::shared_ptr<Environment> environment;
        std::shared_ptr<ProcessStarter> processes;
        std::shared_ptr<Clipboard> clipboard;
        QString defaultLuantiHost;
    };
    LuantiGame(Dependencies dependencies, PageServices &page, GameLaunchFollower &follower,
               QObject *parent = nullptr);

    EditableText *playerNameField() const { return m_playerNameField; }
    EditableText *passwordField() const { return m_passwordField; }
    EditableText *luantiPathField() const { return m_luantiPathField; }
    EditableText *hostField() const { return m_hostField; }
    EditableText *portField() const { return m_portField; }
    QString luantiHost() const { return m_luantiHost; }
    qint64 luantiPort() const { return m_luantiPort; }
    QString login() const override { return m_playerNameField->text().trimmed(); }
    bool gameEnded() const override;
    int rebuildCount() const { return m_repaint.count(); }
    void requestRepaint() { m_repaint.request(); }

    // A preparation's server and identity go into the fields.
    void usePreparedServer(const QString &host, qint64 port, const QString &playerName, const QString &password);

    // Discovery: the executable a launch would start, looked for afresh at each call.
    // Throws when the settings file cannot be read.
    QCoro::Task<QString> getEffectiveLuantiPath();
    QString detectBundledLuantiPath();
    // Saves, writes the game's configuration and starts the game; then voice follows it.
    QCoro::Task<> launchLuanti();
    // `secret`: the text is a secret (the game password): registered for masking and shown
    // as the mask in the status.
    QCoro::Task<> copyToClipboard(QString label, QString text, bool secret = false);

    // Buttons start an operation and do not wait for it.
    Q_INVOKABLE void pressLaunchLuanti();
    Q_INVOKABLE void pressSave();
    Q_INVOKABLE void pressCopy(const QString &label, const QString &text);
    // Copies a field's text; whether it is secret follows from the field (the password's).
    Q_INVOKABLE void pressCopyField(const QString &label, twc::EditableText *field);

    // The game's settings, as a save writes them, and the restore of what a save wrote;
    // path is the executable discovery found at the restore.
    QList<std::pair<QString, QVariant>> settingsValues() const;
    void restoreSettings(const LocalSettings::Values &saved, const QString &path);

    // The page goes away: the fields are released and nothing repaints any more. The game
    // itself runs on.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    friend struct PageStateTestAccess;

    Dependencies m_deps;
    PageServices &m_page;
    GameLaunchFollower &m_follower;
    RepaintRule m_repaint;
    // Created in the order of the page's table of fields.
    EditableText *m_playerNameField = nullptr;
    EditableText *m_passwordField = nullptr;
    EditableText *m_luantiPathField = nullptr;
    EditableText *m_hostField = nullptr;
    EditableText *m_portField = nullptr;
    QString m_luantiHost;
    qint64 m_luantiPort = 30001;
    // The game this launcher started last, and whether a launch is under way.
    std::shared_ptr<StartedProcess> m_game;
    bool m_launching = false;
};

} // namespace twc
