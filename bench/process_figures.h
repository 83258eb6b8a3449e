#pragma once

// What the benchmarks read of a process on Linux (resident memory, descriptors), and the
// median they print.

#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>

#include <algorithm>

namespace twc::bench {

// Resident memory in KiB of a process (this one unless named), or -1 when /proc cannot be read.
inline qint64 residentKiB(const QString &pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// 0 for no values.
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// A figure of each of this process's threads, read from its file under /proc/self/task/<tid>
// by `figure`, summed by thread name. Threads that ended are not counted.
template <class Figure>
QMap<QString, qint64> byThreadName(const QString &file, Figure figure)
{
    QMap<QString, qint64> byName;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile source(tasks.filePath(tid + QLatin1Char('/') + file));
        if (!comm.open(QIODevice::ReadOnly) || !source.open(QIODevice::ReadOnly))
            continue;
        byName[QString::fromUtf8(comm.readAll().trimmed())] += figure(source.readAll());
    }
    return byName;
}

// Context switches so far, by thread name: how often each kind of thread woke up.
inline QMap<QString, qint64> threadSwitches()
{
    return byThreadName(QStringLiteral("status"), [](const QByteArray &status) {
        qint64 switches = 0;
        for (const QByteArray &line : status.split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        return switches;
    });
}

// Processor time so far in nanoseconds, by thread name (the scheduler's own account, finer
// than the clock ticks of /proc/.../stat).
inline QMap<QString, qint64> threadCpuNs()
{
    return byThreadName(QStringLiteral("schedstat"),
                        [](const QByteArray &schedstat) { return schedstat.split(' ').value(0).toLongLong(); });
}

} // namespace twc::bench
