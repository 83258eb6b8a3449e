#include "state/debug_console.h"

#include "state/secrets.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcTwc, "twc")
Q_LOGGING_CATEGORY(lcBackend, "twc.backend")
Q_LOGGING_CATEGORY(lcVoice, "twc.voice")
Q_LOGGING_CATEGORY(lcEngine, "twc.engine")
Q_LOGGING_CATEGORY(lcGame, "twc.game")
Q_LOGGING_CATEGORY(lcSettings, "twc.settings")

namespace twc::debug {
namespace {

struct Console {
    std::mutex mutex; // the engine logs from its own threads
    std::function<void(const QString &)> sink;
    QFile file;
    QtMessageHandler previous = nullptr;
};

Console &console()
{
    // Never destroyed: the engine's threads may still log while the process exits.
    static Console *instance = new Console;
    return *instance;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

void rotateIfFull(QFile &file)
{
    if (file.size() < kRotateBytes)
        return;
    const QString path = file.fileName();
    file.close();
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    file.setFileName(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString masked = SecretSet::current().mask(message);
    const QLatin1String category(context.category ? context.category : "default");
    Console &c = console();
    std::lock_guard lock(c.mutex);
    const QByteArray bytes = masked.toUtf8();
    if (c.sink && category.startsWith(QLatin1String("twc"))) {
        c.sink(masked);
    } else {
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    }
    if (c.file.isOpen()) {
        const QByteArray stamped = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' '
                                   + QByteArray(category.data(), category.size()) + ' ' + levelName(type) + ": "
                                   + bytes + '\n';
        c.file.write(stamped);
        c.file.flush();
        rotateIfFull(c.file);
    }
}

void installOnce()
{
    static std::once_flag installed;
    std::call_once(installed, [] { console().previous = qInstallMessageHandler(handle); });
}

} // namespace

void line(const QLoggingCategory &category, const QString &text)
{
    installOnce();
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info(category).noquote() << text;
}

void line(const QString &text)
{
    line(lcTwc(), text);
}

void warning(const QLoggingCategory &category, const QString &text)
{
    installOnce();
    if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning(category).noquote() << text;
}

void setSink(std::function<void(const QString &)> sink)
{
    installOnce();
    Console &c = console();
    std::lock_guard lock(c.mutex);
    c.sink = std::move(sink);
}

void openDiagnosticsFile(const QString &path)
{
    installOnce();
    Console &c = console();
    std::lock_guard lock(c.mutex);
    if (c.file.isOpen())
        c.file.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    c.file.setFileName(path);
    if (c.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
#ifndef Q_OS_WIN
        c.file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
        rotateIfFull(c.file);
    }
}

QString diagnosticsFilePath()
{
    Console &c = console();
    std::lock_guard lock(c.mutex);
    return c.file.isOpen() ? c.file.fileName() : QString();
}

QString lastDiagnosticLines(int count)
{
    const QString path = diagnosticsFilePath();
    if (path.isEmpty() || count <= 0)
        return {};
    QStringList lines;
    for (const QString &name : {path, path + QStringLiteral(".1")}) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QStringList these = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines = these + lines;
        if (lines.size() >= count)
            break;
    }
    return SecretSet::current().mask(lines.mid(qMax(0, lines.size() - count)).join(QLatin1Char('\n')));
}

} // namespace twc::debug
