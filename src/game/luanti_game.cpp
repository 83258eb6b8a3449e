/*
 * Holds the game's editable fields and moves values between them, the saved settings and a
 * prepared server. Button presses become detached tasks run by the page, which also does the
 * saving. The server in m_luantiHost and m_luantiPort is kept apart from the text in the fields.
 */
#include "game/luanti_game.h"

namespace twc {

// m_luantiHost reads m_deps because the parameter has already been moved from; m_deps must
// therefore stay declared before it.
LuantiGame::LuantiGame(Dependencies dependencies, PageServices &page, GameLaunchFollower &follower, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_page(page)
    , m_follower(follower)
    , m_repaint(this, [this] { Q_EMIT changed(); })
    , m_playerNameField(new EditableText(this))
    , m_passwordField(new EditableText(this))
    , m_luantiPathField(new EditableText(this))
    , m_hostField(new EditableText(this))
    , m_portField(new EditableText(this))
    , m_luantiHost(m_deps.defaultLuantiHost)
{
}

bool LuantiGame::gameEnded() const
{
    // False before any launch as well: without a started game, nothing has ended.
    return m_game && !m_game->running();
}

void LuantiGame::usePreparedServer(const QString &host, qint64 port, const QString &playerName,
                                   const QString &password)
{
    m_luantiHost = host;
    m_luantiPort = port;
    m_hostField->setText(host);
    m_portField->setText(QString::number(port));
    m_playerNameField->setText(playerName);
    m_passwordField->setText(password);
    requestRepaint();
}

QList<std::pair<QString, QVariant>> LuantiGame::settingsValues() const
{
    namespace keys = settings_keys;
    // The password alone is saved untrimmed, since spaces at its ends may belong to it.
    return {
        {keys::playerName, m_playerNameField->text().trimmed()},
        {keys::luantiPassword, m_passwordField->text()},
        {keys::luantiPath, m_luantiPathField->text().trimmed()},
        {keys::luantiHost, m_hostField->text().trimmed()},
        {keys::luantiPort, m_portField->text().trimmed()},
    };
}

void LuantiGame::restoreSettings(const LocalSettings::Values &saved, const QString &path)
{
    namespace keys = settings_keys;
    // Without a saved value the field shows the current server, so an untouched port gives
    // "30001". Only the fields change here, not m_luantiHost or m_luantiPort.
    m_hostField->setText(savedText(saved, keys::luantiHost).value_or(m_luantiHost));
    m_portField->setText(savedText(saved, keys::luantiPort).value_or(QString::number(m_luantiPort)));
    m_playerNameField->setText(savedText(saved, keys::playerName).value_or(QString()));
    m_passwordField->setText(savedText(saved, keys::luantiPassword).value_or(QString()));
    m_luantiPathField->setText(path);
}

void LuantiGame::dispose()
{
    m_repaint.stop();
    for (EditableText *text : {m_playerNameField, m_passwordField, m_luantiPathField, m_hostField, m_portField})
        text->release();
}

void LuantiGame::pressLaunchLuanti() { m_page.startDetached(launchLuanti(), QStringLiteral("lancement Luanti")); }
void LuantiGame::pressSave() { m_page.startDetached(m_page.saveSettings(), QStringLiteral("enregistrement")); }
void LuantiGame::pressCopy(const QString &label, const QString &text)
{
    m_page.startDetached(copyToClipboard(label, text), QStringLiteral("copie"));
}
void LuantiGame::pressCopyField(const QString &label, EditableText *field)
{
    if (!field)
        return;
    // The password is recognised by comparing field pointers, so the label has no say in whether
    // the text is treated as secret.
    m_page.startDetached(copyToClipboard(label, field->text(), field == m_passwordField), QStringLiteral("copie"));
}

} // namespace twc
