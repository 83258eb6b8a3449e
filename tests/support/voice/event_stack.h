#pragma once

// The local event stack (tools/dev-stack/stack.py) started by a test or benchmark on free
// ports of 127.0.0.1, with the example event (tools/dev-backend/event.example.json): the
// game server, the dev backend and one media node or a cluster of them sharing a Redis,
// and optionally seats for tools/crowd. Stopped (SIGTERM, the stack stops all it started)
// by stop() or the destructor.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace twc::test::voice {

class EventStack {
public:
    struct Options {
        int mediaNodes = 1;
        int crowdSeats = 0;
    };

    explicit EventStack(Options options);
    ~EventStack();
    // Waits for READY; throws std::runtime_error with the stack's output when it fails.
    void start();
    // Ends the crowd if one runs, then the stack; returns the stack's exit code.
    int stop();
    bool running() const;

    QJsonObject info() const { return m_info; }
    QString stackFile() const { return m_stackFile; }
    QStringList rooms() const;
    QStringList nodeUrls() const;
    qint64 nodePid(int node) const; // node: 1-based
    // The node (1-based) that hosted the room when the stack came up.
    int nodeOf(const QString &room) const;
    // Every pid the stack reports: game, backend, media nodes, Redis.
    QList<qint64> serverPids() const;
    // What the stack printed so far (the summary, later reports).
    QString output();

    QString playerName() const;
    // The dev backend's reply to the participant's token request for room (the JSON body).
    QByteArray tokenReply(const QString &room) const;
    // An access token for another identity, signed with the event file's API key.
    QString botToken(const QString &room, const QString &identity) const;

    // tools/crowd with k participants; its figures are read by crowdOutput() once it ends.
    void startCrowd(int participants, int durationSeconds, int switchEverySeconds, int reportEverySeconds);
    // SIGTERM (the crowd leaves and prints its summary), then its whole output.
    QString stopCrowd(int timeoutMs = 60000);

private:
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    std::unique_ptr<QProcess> m_crowd;
    QString m_stackFile;
    QJsonObject m_info;
    QString m_output;
    QString m_apiKey;
    QString m_apiSecret;
};

} // namespace twc::test::voice
