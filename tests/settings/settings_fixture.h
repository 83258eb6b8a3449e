#pragma once

// Small helpers shared by the settings tests: running a coroutine to its end (failures
// included), real files in a temporary folder, the debug console captured, and a look at
// the Secret Service with libsecret's own command-line tool.

#include "state/debug_console.h"
#include "state/failure.h"
#include "state/masking.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace twc::test {

// What a coroutine ended with. QCoro::waitFor never returns when the task throws, so the
// task is wrapped and its failure kept as text.
template<typename T>
struct Outcome {
    std::optional<T> value;
    bool failed = false;
    QString failure;
};

template<>
struct Outcome<void> {
    bool failed = false;
    QString failure;
};

template<typename T>
Outcome<T> finish(QCoro::Task<T> task)
{
    auto wrapped = [](QCoro::Task<T> running) -> QCoro::Task<Outcome<T>> {
        Outcome<T> outcome;
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(running);
            else
                outcome.value = co_await std::move(running);
        } catch (...) {
            outcome.failed = true;
            outcome.failure = describeCurrentException();
        }
        co_return outcome;
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

// Readable forms of outcomes for QCOMPARE.
inline QString shown(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("<absent>"));
}

inline QString shown(const std::optional<bool> &value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("<absent>");
}

template<typename T>
QString shown(const Outcome<std::optional<T>> &outcome)
{
    if (outcome.failed)
        return QStringLiteral("<failed: %1>").arg(outcome.failure);
    return shown(*outcome.value);
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// The file as JSON; a file that does not parse gives a JSON string saying so, which no
// expectation of an object matches.
inline nlohmann::ordered_json readJson(const QString &path)
{
    const QByteArray bytes = readBytes(path);
    try {
        return nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend());
    } catch (const std::exception &error) {
        return nlohmann::ordered_json(std::string("unparseable: ") + error.what());
    }
}

inline std::string member(const char *key)
{
    return std::string("tarnwick.") + key;
}

// A service name of its own for each test, so runs never see each other's entries.
inline QString uniqueService()
{
    return QStringLiteral("Tarnwick test %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// The secret stored for (service, key) as libsecret's tool sees it, or nullopt.
inline std::optional<QString> secretToolLookup(const QString &service, const QString &key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key});
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Captures every debug console line while alive.
struct DebugCapture {
    QStringList lines;
    DebugCapture()
    {
        debug::setSink([this](const QString &line) { lines.append(line); });
    }
    ~DebugCapture() { debug::setSink(nullptr); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;
    QString all() const { return lines.join(u'\n'); }
};

} // namespace twc::test
