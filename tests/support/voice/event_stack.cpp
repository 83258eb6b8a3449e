#include "support/voice/event_stack.h"

#include "support/voice/voice_stack.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <csignal>
#include <stdexcept>

namespace twc::test::voice {
namespace {

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("TWC_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(TWC_SOURCE_DIR) : fromEnvironment;
}

QString exampleConfig()
{
    return sourceDir() + QStringLiteral("/tools/dev-backend/event.example.json");
}

void terminate(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

EventStack::EventStack(Options options)
    : m_options(options)
{
}

EventStack::~EventStack()
{
    stop();
}

void EventStack::start()
{
    QFile config(exampleConfig());
    if (!config.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(exampleConfig()));
    const QJsonObject livekit = QJsonDocument::fromJson(config.readAll()).object().value(QStringLiteral("livekit")).toObject();
    m_apiKey = livekit.value(QStringLiteral("api_key")).toString();
    m_apiSecret = livekit.value(QStringLiteral("api_secret")).toString();

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(venvPython(), {sourceDir() + QStringLiteral("/tools/dev-stack/stack.py"), QStringLiteral("--free-ports"),
                                   QStringLiteral("--fresh-world"), QStringLiteral("--state-dir"),
                                   m_dir.filePath(QStringLiteral("stack")), QStringLiteral("--media-nodes"),
                                   QString::number(m_options.mediaNodes), QStringLiteral("--crowd-seats"),
                                   QString::number(m_options.crowdSeats)});
    if (!m_process.waitForStarted(30000))
        fail(QStringLiteral("the event stack could not be started: %1").arg(m_process.errorString()));
    QDeadlineTimer deadline(180000);
    while (m_stackFile.isEmpty() && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine());
            m_output += line;
            if (line.startsWith(QStringLiteral("READY ")))
                m_stackFile = line.mid(6).trimmed();
        }
    }
    if (m_stackFile.isEmpty())
        fail(QStringLiteral("the event stack did not come up:\n%1%2").arg(m_output, QString::fromUtf8(m_process.readAll())));
    QFile file(m_stackFile);
    file.open(QIODevice::ReadOnly);
    m_info = QJsonDocument::fromJson(file.readAll()).object();
}

int EventStack::stop()
{
    if (m_crowd)
        stopCrowd();
    terminate(m_process, 60000);
    return m_process.exitCode();
}

bool EventStack::running() const
{
    return m_process.state() == QProcess::Running;
}

QString EventStack::output()
{
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

QStringList EventStack::rooms() const
{
    QStringList out;
    for (const QJsonValue &room : m_info.value(QStringLiteral("rooms")).toArray())
        out << room.toString();
    return out;
}

QStringList EventStack::nodeUrls() const
{
    QStringList out;
    for (const QJsonValue &node : m_info.value(QStringLiteral("livekit")).toObject().value(QStringLiteral("nodes")).toArray())
        out << node.toObject().value(QStringLiteral("url")).toString();
    return out;
}

qint64 EventStack::nodePid(int node) const
{
    const QJsonArray nodes = m_info.value(QStringLiteral("livekit")).toObject().value(QStringLiteral("nodes")).toArray();
    return nodes.at(node - 1).toObject().value(QStringLiteral("pid")).toInteger();
}

int EventStack::nodeOf(const QString &room) const
{
    return m_info.value(QStringLiteral("room_nodes")).toObject().value(room).toInt();
}

QList<qint64> EventStack::serverPids() const
{
    QList<qint64> pids;
    for (const char *part : {"game", "backend", "redis"}) {
        const QJsonObject section = m_info.value(QString::fromLatin1(part)).toObject();
        if (!section.isEmpty())
            pids << section.value(QStringLiteral("pid")).toInteger();
    }
    for (int node = 1; node <= nodeUrls().size(); ++node)
        pids << nodePid(node);
    return pids;
}

QString EventStack::playerName() const
{
    return m_info.value(QStringLiteral("player_name")).toString();
}

QByteArray EventStack::tokenReply(const QString &room) const
{
    const QJsonObject backend = m_info.value(QStringLiteral("backend")).toObject();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("event_id"), QString::number(m_info.value(QStringLiteral("event_id")).toInt()));
    query.addQueryItem(QStringLiteral("room"), room);
    query.addQueryItem(QStringLiteral("player_name"), playerName());
    query.addQueryItem(QStringLiteral("token"), m_info.value(QStringLiteral("token")).toString());
    const QString url = backend.value(QStringLiteral("url")).toString() + QStringLiteral("/api/livekit_token.php?")
        + query.query(QUrl::FullyEncoded);
    return runTool(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                            backend.value(QStringLiteral("ca_file")).toString(), url})
        .toUtf8();
}

QString EventStack::botToken(const QString &room, const QString &identity) const
{
    return runTool(venvPython(), {supportDir() + QStringLiteral("/lkadmin.py"), QStringLiteral("token"), QStringLiteral("--key"),
                                  m_apiKey, QStringLiteral("--secret"), m_apiSecret, QStringLiteral("--room"), room,
                                  QStringLiteral("--identity"), identity})
        .trimmed();
}

void EventStack::startCrowd(int participants, int durationSeconds, int switchEverySeconds, int reportEverySeconds)
{
    m_crowd = std::make_unique<QProcess>();
    m_crowd->setProcessChannelMode(QProcess::MergedChannels);
    m_crowd->start(venvPython(), {sourceDir() + QStringLiteral("/tools/crowd/crowd.py"), QStringLiteral("--stack-file"), m_stackFile,
                                  QStringLiteral("--participants"), QString::number(participants), QStringLiteral("--duration"),
                                  QString::number(durationSeconds), QStringLiteral("--switch-every"),
                                  QString::number(switchEverySeconds), QStringLiteral("--report-every"),
                                  QString::number(reportEverySeconds)});
    if (!m_crowd->waitForStarted(30000))
        fail(QStringLiteral("the crowd could not be started: %1").arg(m_crowd->errorString()));
}

QString EventStack::stopCrowd(int timeoutMs)
{
    if (!m_crowd)
        return {};
    terminate(*m_crowd, timeoutMs);
    const QString out = QString::fromUtf8(m_crowd->readAll());
    m_crowd.reset();
    return out;
}

} // namespace twc::test::voice
