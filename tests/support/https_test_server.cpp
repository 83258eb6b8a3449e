#include "support/https_test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

namespace twc::test {

namespace {

const QString kScript = QStringLiteral(TWC_SOURCE_DIR "/tests/support/https/scripted_https_server.py");

QString python()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (found.isEmpty())
        qFatal("python3 is needed by the HTTPS test server");
    return found;
}

const QTemporaryDir &certificateFolder()
{
    static const auto folder = [] {
        auto dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            qFatal("no temporary folder for the test certificates");
        QProcess maker;
        maker.setProcessChannelMode(QProcess::ForwardedChannels);
        maker.start(python(), {kScript, QStringLiteral("make-certs"), dir->path()});
        if (!maker.waitForFinished(60000) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0)
            qFatal("the test certificates could not be made (openssl)");
        return dir;
    }();
    return *folder;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

HeaderList headersFrom(const QJsonArray &array)
{
    HeaderList headers;
    for (const QJsonValue &pair : array)
        headers.append({pair[0].toString().toLatin1(), pair[1].toString().toLatin1()});
    return headers;
}

} // namespace

ScriptedReply ScriptedReply::json(QByteArray body, int status)
{
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::redirect(QByteArray location, int status)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType.clear();
    reply.headers.append({"Location", std::move(location)});
    return reply;
}

QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &[name, value] : headers)
        names.append(name);
    return names;
}

QString HttpsTestServer::caFile()
{
    return certificateFolder().filePath(QStringLiteral("ca.pem"));
}

QString HttpsTestServer::serverCertificateFile()
{
    return certificateFolder().filePath(QStringLiteral("server.pem"));
}

QString HttpsTestServer::serverKeyFile()
{
    return certificateFolder().filePath(QStringLiteral("server.key"));
}

HttpsTestServer::HttpsTestServer()
    : m_process(std::make_unique<QProcess>())
{
    m_process->setReadChannel(QProcess::StandardOutput);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python(), {kScript, QStringLiteral("serve"), QStringLiteral("--cert"), serverCertificateFile(),
                                QStringLiteral("--key"), serverKeyFile()});
    if (!m_process->waitForStarted(30000))
        qFatal("the HTTPS test server did not start: %s", qPrintable(m_process->errorString()));
    while (!m_process->canReadLine()) {
        if (!m_process->waitForReadyRead(30000))
            qFatal("the HTTPS test server did not report its port");
    }
    m_port = QJsonDocument::fromJson(m_process->readLine()).object().value(QStringLiteral("port")).toInt();
    if (m_port <= 0)
        qFatal("the HTTPS test server reported no port");
}

HttpsTestServer::~HttpsTestServer()
{
    if (m_process->state() == QProcess::Running) {
        m_process->write("{\"cmd\": \"quit\"}\n");
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QString HttpsTestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QByteArray HttpsTestServer::command(const QByteArray &json)
{
    m_process->write(json + '\n');
    while (!m_process->canReadLine()) {
        if (!m_process->waitForReadyRead(30000))
            qFatal("the HTTPS test server did not answer: %s", json.constData());
    }
    return m_process->readLine();
}

void HttpsTestServer::script(const QByteArray &path, const QList<ScriptedReply> &replies)
{
    QJsonArray list;
    for (const ScriptedReply &reply : replies) {
        QJsonArray headers;
        if (!reply.contentType.isEmpty())
            headers.append(QJsonArray{QStringLiteral("Content-Type"), QString::fromLatin1(reply.contentType)});
        for (const auto &[name, value] : reply.headers)
            headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
        QJsonObject entry{
            {QStringLiteral("status"), reply.status},
            {QStringLiteral("headers"), headers},
            {QStringLiteral("body_b64"), base64(reply.body)},
            {QStringLiteral("delay_ms"), reply.delayMs},
            {QStringLiteral("body_delay_ms"), reply.bodyDelayMs},
            {QStringLiteral("reset"), reply.reset},
        };
        if (reply.truncateAt >= 0)
            entry.insert(QStringLiteral("truncate_at"), reply.truncateAt);
        if (!reply.raw.isEmpty())
            entry.insert(QStringLiteral("raw_b64"), base64(reply.raw));
        list.append(entry);
    }
    const QJsonObject cmd{{QStringLiteral("cmd"), QStringLiteral("script")},
                          {QStringLiteral("path"), QString::fromLatin1(path)},
                          {QStringLiteral("replies"), list}};
    command(QJsonDocument(cmd).toJson(QJsonDocument::Compact));
}

QList<RecordedRequest> HttpsTestServer::requests()
{
    const QJsonObject answer = QJsonDocument::fromJson(command(R"({"cmd": "requests"})")).object();
    QList<RecordedRequest> out;
    for (const QJsonValue &value : answer.value(QStringLiteral("requests")).toArray()) {
        const QJsonObject r = value.toObject();
        RecordedRequest request;
        request.connection = r.value(QStringLiteral("connection")).toInt();
        // The server decodes the request line as Latin-1, so this gives back its bytes.
        request.requestLine = r.value(QStringLiteral("request_line")).toString().toLatin1();
        request.target = r.value(QStringLiteral("target")).toString().toLatin1();
        request.path = r.value(QStringLiteral("path")).toString().toLatin1();
        request.headers = headersFrom(r.value(QStringLiteral("headers")).toArray());
        out.append(request);
    }
    return out;
}

QList<RecordedConnection> HttpsTestServer::connections()
{
    const QJsonObject answer = QJsonDocument::fromJson(command(R"({"cmd": "connections"})")).object();
    QList<RecordedConnection> out;
    for (const QJsonValue &value : answer.value(QStringLiteral("connections")).toArray()) {
        const QJsonObject c = value.toObject();
        out.append({c.value(QStringLiteral("id")).toInt(), c.value(QStringLiteral("peer")).toString(),
                    c.value(QStringLiteral("requests")).toInt(), c.value(QStringLiteral("closed")).toBool()});
    }
    return out;
}

void HttpsTestServer::clear()
{
    command(R"({"cmd": "clear"})");
}

int refusedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free local port");
    const int port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace twc::test
