#pragma once

// A real HTTPS server on 127.0.0.1 for tests, scripted per path: status, headers, body
// bytes, delays, truncated or reset connections, raw bytes. It records every request
// (raw request line and headers, in order) and every connection.
//
// The CA and the server certificate are made with openssl once per test process; pass
// caFile() to the code under test as its extra trusted CA. Control calls block until the
// server has taken them; requests themselves run on the server's own threads.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <utility>

namespace twc::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct ScriptedReply {
    int status = 200;
    QByteArray contentType = "application/json"; // empty: no Content-Type header at all
    QByteArray body;
    HeaderList headers;       // sent after Content-Type, before Content-Length
    int delayMs = 0;          // before the status line
    int bodyDelayMs = 0;      // between the headers and the body
    int truncateAt = -1;      // body bytes sent before closing (Content-Length stays whole)
    bool reset = false;       // close with a TCP reset
    QByteArray raw;           // when set, sent instead of an HTTP reply, then the connection closes

    static ScriptedReply json(QByteArray body, int status = 200);
    static ScriptedReply redirect(QByteArray location, int status = 302);
};

struct RecordedRequest {
    int connection = -1;
    QByteArray requestLine; // e.g. "GET /api/x?token=a HTTP/1.1"
    QByteArray target;      // path and query as sent
    QByteArray path;        // without the query
    HeaderList headers;     // in the order sent
    QList<QByteArray> headerNames() const;
};

struct RecordedConnection {
    int id = -1;
    QString peer;
    int requests = 0;
    bool closed = false;
};

class HttpsTestServer {
public:
    HttpsTestServer();  // starts the server; aborts the test process when it cannot
    ~HttpsTestServer(); // stops it

    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    QString baseUrl() const; // "https://127.0.0.1:<port>", no trailing slash
    int port() const { return m_port; }

    // The test CA (PEM) that signed the server certificate, made once per process.
    static QString caFile();
    static QString serverCertificateFile();
    static QString serverKeyFile();

    // Requests to `path` take the replies in turn; the last one repeats.
    void script(const QByteArray &path, const QList<ScriptedReply> &replies);
    void script(const QByteArray &path, const ScriptedReply &reply) { script(path, QList{reply}); }

    QList<RecordedRequest> requests();
    QList<RecordedConnection> connections();
    void clear(); // scripts and records

private:
    QByteArray command(const QByteArray &json);

    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens.
int refusedPort();

} // namespace twc::test
