#pragma once

// The local event stack (tools/dev-stack/stack.py) on free ports in a folder of the test:
// game server with the rooms mod, media server and dev backend. start() waits for READY
// and reads stack.json; the destructor stops the stack.

#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace twc::test {

class EventStack {
public:
    explicit EventStack(QString stateDir) : m_stateDir(std::move(stateDir)) {}
    ~EventStack();

    // Empty when the stack is up; otherwise what went wrong.
    QString start();

    const QJsonObject &info() const { return m_info; }
    // A value of one part of stack.json ("game", "livekit", "backend"), as text.
    QString value(const QString &part, const QString &key) const;
    // The end of one part's log, for a failing test's output.
    QString logTail(const QString &part, int characters = 3000) const;

private:
    QString m_stateDir;
    QProcess m_process;
    QJsonObject m_info;
};

} // namespace twc::test
