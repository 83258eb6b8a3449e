/*
 * Drives the GlobalShortcuts portal as a chain of asynchronous steps. open() probes for the portal
 * and starts the session; the session's Response stores its path and sends any bind() that came
 * earlier; the bind's Response reports the keys chosen. Both requests go through request(), which
 * listens on a predicted path before calling. From then on Activated and Deactivated signals are
 * filtered by session path and passed on as shortcut ids. Once fail() has set m_lost, the object
 * stays unusable and bind() answers with bindFailed().
 */
#include "voice/keys/linux/portal_global_keys.h"

#include "state/debug_console.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

// The fields must be written in the order of the (sa{sv}) signature, id then properties; the
// reading operator below mirrors it. Changing one without the other breaks the exchange.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Must stand outside any namespace, and before the first use of these types in a QVariant or in
// qDBusRegisterMetaType().
Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace twc::hotkeys {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Takes a D-Bus object path or a plain string, so a session handle compares equal in either form.
// A missing value gives an empty string, which callers treat as no session.
QString pathText(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

std::unique_ptr<PortalGlobalKeys> PortalGlobalKeys::open(QString *why, QDBusConnection bus)
{
    if (!bus.isConnected()) {
        *why = QStringLiteral("pas de bus de session D-Bus");
        return nullptr;
    }
    // QtDBus can marshal the list in sendBind() only once both the element and the list type are
    // registered. Registering them again on a later open() does no harm.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << kInterface << QStringLiteral("version");
    ask.setAutoStartService(false);
    // The portal is local and answers at once; a hung one must not hold the start-up long.
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 2000);
    // Any reply proves that the interface exists, so the version number itself isn't looked at. A
    // timeout also ends here, as an error message.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("le bureau n'offre pas le portail GlobalShortcuts (%1)").arg(reply.errorName());
        return nullptr;
    }
    // The constructor is private, so std::make_unique can't reach it.
    std::unique_ptr<PortalGlobalKeys> keys(new PortalGlobalKeys(bus));
    // Only sends the request: open() returns before the session exists, and a later refusal
    // arrives through lost() rather than through `why`.
    keys->createSession();
    return keys;
}

PortalGlobalKeys::PortalGlobalKeys(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    // Taken as whole messages: QtDBus does not connect slots of this signal's exact types.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QDBusMessage)));
}

PortalGlobalKeys::~PortalGlobalKeys()
{
    // There is nothing to close before the session has a path, nor after fail().
    if (!m_session.isEmpty() && !m_lost) {
        QDBusMessage close = QDBusMessage::createMethodCall(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                            QStringLiteral("Close"));
        // Sent without waiting for an answer, so destruction doesn't block on the portal.
        m_bus.send(close);
    }
}

void PortalGlobalKeys::request(const QString &method, QVariantList arguments, QVariantMap options, const char *slot)
{
    // The token becomes part of an object path, so it may hold only letters, digits and
    // underscores. The counter keeps tokens distinct within this object.
    const QString token = QStringLiteral("twc%1_%2").arg(QRandomGenerator::global()->generate()).arg(++m_tokens);
    // The portal derives the request path from the caller's unique bus name, without the colon and
    // with dots replaced: ":1.42" gives ".../request/1_42/" followed by the token. Any deviation
    // here and the Response is never received.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    m_bus.connect(kService, requestPath, kRequestInterface, QStringLiteral("Response"), this, slot);
    // Kept so that onBindResponse() can drop this subscription; every request has a path of its
    // own.
    if (method == QStringLiteral("BindShortcuts"))
        m_pendingBind = requestPath;
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    // Not awaited: the desktop's dialog may take its time, and the answer comes as Response.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The slot is captured as a bare pointer, which is sound because callers pass SLOT() string
    // literals. With `this` as context and parent, neither watcher nor lambda outlives the object.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, requestPath, slot] {
        watcher->deleteLater();
        if (!watcher->isError())
            return;
        // A refused call gets no Response, so its subscription would otherwise remain.
        m_bus.disconnect(kService, requestPath, kRequestInterface, QStringLiteral("Response"), this, slot);
        debug::line(lcVoice(), QStringLiteral("Raccourcis globaux : %1 refusé (%2 %3)")
                                   .arg(method, watcher->error().name(), watcher->error().message()));
        // Without a session nothing can work, so the whole source is lost. A refused bind leaves
        // the session open for another bind().
        if (method == QStringLiteral("CreateSession"))
            fail(QStringLiteral("le portail n'a pas ouvert de session"));
        else
            Q_EMIT bindFailed(QStringLiteral("le portail a refusé la demande"));
    });
}

void PortalGlobalKeys::createSession()
{
    QVariantMap options{{QStringLiteral("session_handle_token"), QStringLiteral("twc%1").arg(QRandomGenerator::global()->generate())}};
    request(QStringLiteral("CreateSession"), {}, options, SLOT(onSessionResponse(uint, QVariantMap)));
}

void PortalGlobalKeys::onSessionResponse(uint response, const QVariantMap &results)
{
    // Zero is the portal's code for success; anything else comes without a usable session.
    if (response != 0) {
        fail(QStringLiteral("le portail a refusé la session (%1)").arg(response));
        return;
    }
    m_session = pathText(results.value(QStringLiteral("session_handle")));
    if (m_session.isEmpty()) {
        fail(QStringLiteral("le portail n'a pas nommé la session"));
        return;
    }
    m_bus.connect(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                  SLOT(onSessionClosed(QVariantMap)));
    // Set when bind() was called while the session was still being created.
    if (m_wanted)
        sendBind();
}

void PortalGlobalKeys::bind(const QList<Shortcut> &shortcuts)
{
    if (m_lost) {
        Q_EMIT bindFailed(QStringLiteral("session du portail fermée"));
        return;
    }
    // A second call before the session exists replaces the first list, so only the latest one is
    // sent.
    m_wanted = shortcuts;
    if (!m_session.isEmpty())
        sendBind();
}

// Needs both m_wanted and m_session set; its two callers check or set them first.
void PortalGlobalKeys::sendBind()
{
    PortalShortcuts list;
    for (const Shortcut &shortcut : std::as_const(*m_wanted)) {
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        if (!shortcut.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        list.append({shortcut.id, properties});
    }
    // Cleared only after the loop, which reads the list in place.
    m_wanted.reset();
    // The order is fixed by BindShortcuts: session, shortcuts, parent window. request() appends
    // the options map as the last argument.
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(list), QString()};
    request(QStringLiteral("BindShortcuts"), arguments, {}, SLOT(onBindResponse(uint, QVariantMap)));
}

void PortalGlobalKeys::onBindResponse(uint response, const QVariantMap &results)
{
    m_bus.disconnect(kService, m_pendingBind, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onBindResponse(uint, QVariantMap)));
    if (response != 0) {
        // 1: the player closed the desktop's dialog.
        Q_EMIT bindFailed(response == 1 ? QStringLiteral("choix annulé") : QStringLiteral("le portail a refusé (%1)").arg(response));
        return;
    }
    PortalShortcuts list;
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    // QtDBus leaves a nested structure list undecoded as a QDBusArgument. If the entry is absent,
    // the list stays empty and bound() still goes out, with no bindings.
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    QList<Binding> bindings;
    for (const PortalShortcut &shortcut : std::as_const(list))
        bindings.append({shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")).toString()});
    Q_EMIT bound(bindings);
}

QString PortalGlobalKeys::ourShortcut(const QDBusMessage &signal) const
{
    const QVariantList arguments = signal.arguments();
    // Whole messages arrive without a check of their signature, hence the size test before at(1).
    // Until the session has a path, every signal is ignored.
    if (arguments.size() < 2 || m_session.isEmpty() || pathText(arguments.at(0)) != m_session)
        return {};
    return arguments.at(1).toString();
}

void PortalGlobalKeys::onActivated(const QDBusMessage &signal)
{
    const QString id = ourShortcut(signal);
    if (!id.isEmpty())
        Q_EMIT shortcutActivated(id);
}

void PortalGlobalKeys::onDeactivated(const QDBusMessage &signal)
{
    const QString id = ourShortcut(signal);
    if (!id.isEmpty())
        Q_EMIT shortcutDeactivated(id);
}

void PortalGlobalKeys::onSessionClosed(const QVariantMap &)
{
    fail(QStringLiteral("le portail a fermé la session"));
}

void PortalGlobalKeys::fail(const QString &why)
{
    // Only the first failure is logged and announced, so lost() is emitted at most once even if
    // the session closes after an earlier error.
    if (std::exchange(m_lost, true))
        return;
    debug::line(lcVoice(), QStringLiteral("Raccourcis globaux : ") + why);
    Q_EMIT lost(why);
}

} // namespace twc::hotkeys
