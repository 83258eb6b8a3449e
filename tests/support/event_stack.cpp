#include "support/event_stack.h"

#include "support/voice/voice_stack.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <csignal>

namespace twc::test {

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QString EventStack::start()
{
    // Its output goes to a file: a stack left behind by a crash must not hold the test's
    // output open.
    m_process.setStandardErrorFile(m_stateDir + QStringLiteral(".err"));
    m_process.start(voice::venvPython(), {QStringLiteral(TWC_SOURCE_DIR "/tools/dev-stack/stack.py"), QStringLiteral("--free-ports"),
                                          QStringLiteral("--fresh-world"), QStringLiteral("--state-dir"), m_stateDir});
    if (!m_process.waitForStarted(30000))
        return QStringLiteral("the event stack could not be started");
    QString stackFile;
    QElapsedTimer waited;
    waited.start();
    while (stackFile.isEmpty() && waited.elapsed() < 180000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(1000);
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("READY ")))
                stackFile = line.mid(6);
        }
    }
    if (stackFile.isEmpty())
        return QStringLiteral("the event stack did not come up: ") + QString::fromUtf8(readAll(m_stateDir + QStringLiteral(".err")).right(2000));
    m_info = QJsonDocument::fromJson(readAll(stackFile)).object();
    return {};
}

QString EventStack::value(const QString &part, const QString &key) const
{
    return m_info.value(part).toObject().value(key).toVariant().toString();
}

QString EventStack::logTail(const QString &part, int characters) const
{
    return QString::fromUtf8(readAll(value(part, QStringLiteral("log"))).right(characters));
}

EventStack::~EventStack()
{
    if (m_process.state() == QProcess::Running) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(60000);
    }
}

} // namespace twc::test
