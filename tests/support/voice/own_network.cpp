#include "support/voice/own_network.h"

#include "support/voice/voice_stack.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <stdexcept>

namespace twc::test::voice {
namespace {

QString systemTool(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found.isEmpty() ? name : found;
}

} // namespace

QString enterOwnNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        return QStringLiteral("a network namespace of its own needs root (unshare: %1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    const QString ip = systemTool(QStringLiteral("ip"));
    const QString setUp = QStringLiteral("%2 link set lo up && %2 link add twc0 type veth peer name twc1 && "
                                         "%2 link set twc1 up && %2 addr add %1/24 dev twc0 && %2 link set twc0 up")
                              .arg(QLatin1String(kOwnNetworkNodeAddress), ip);
    if (std::system(setUp.toLocal8Bit().constData()) != 0)
        return QStringLiteral("the namespace's interfaces could not be set up (iproute2, veth)");
    return {};
}

void setFirewall(NetworkBlock block, quint16 mediaTcpPort, const QString &folder, const QList<quint16> &spared)
{
    QString rules = QStringLiteral("flush ruleset\n"
                                   "table inet twc {\n"
                                   "  counter udp_dropped {}\n"
                                   "  counter media_tcp {}\n"
                                   "  chain out {\n"
                                   "    type filter hook output priority 0; policy accept;\n");
    if (block != NetworkBlock::Nothing && !spared.isEmpty()) {
        QStringList ports;
        for (quint16 port : spared)
            ports << QString::number(port);
        rules += QStringLiteral("    udp sport { %1 } accept\n    udp dport { %1 } accept\n").arg(ports.join(u','));
    }
    if (block != NetworkBlock::Nothing)
        rules += QStringLiteral("    meta l4proto udp counter name \"udp_dropped\" drop\n");
    if (block == NetworkBlock::UdpAndMediaTcp)
        rules += QStringLiteral("    tcp dport %1 drop\n    tcp sport %1 drop\n").arg(mediaTcpPort);
    rules += QStringLiteral("    tcp dport %1 counter name \"media_tcp\"\n  }\n}\n").arg(mediaTcpPort);
    const QString path = folder + QStringLiteral("/rules.nft");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(rules.toUtf8()) < 0)
        throw std::runtime_error("cannot write the firewall rules");
    file.close();
    runTool(systemTool(QStringLiteral("nft")), {QStringLiteral("-f"), path});
}

QList<quint16> udpPortsOf(qint64 pid)
{
    // The process's socket inodes, then their lines in the kernel's UDP tables.
    QSet<QString> inodes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section(u'[', 1).chopped(1));
    }
    QList<quint16> ports;
    for (const char *table : {"udp", "udp6"}) {
        QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the header
        while (!file.atEnd()) {
            const QStringList f = QString::fromLatin1(file.readLine()).simplified().split(u' ');
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (f.size() > 9 && inodes.contains(f[9]))
                ports << quint16(f[1].section(u':', -1).toUInt(nullptr, 16));
        }
    }
    return ports;
}

qint64 firewallPackets(const QString &counter)
{
    const QString listed = runTool(systemTool(QStringLiteral("nft")), {QStringLiteral("list"), QStringLiteral("counter"),
                                                                       QStringLiteral("inet"), QStringLiteral("twc"), counter});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("packets (\\d+)")).match(listed);
    if (!m.hasMatch())
        throw std::runtime_error(("no counter " + counter + " in: " + listed).toStdString());
    return m.captured(1).toLongLong();
}

} // namespace twc::test::voice
