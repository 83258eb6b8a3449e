#pragma once

// A network namespace of the process's own, for voice through a firewall: a loopback and
// one veth pair whose ends both stay inside, so no packet leaves, and nftables rules that
// drop what a firewall would. Root only (unshare).

#include <QList>
#include <QString>

namespace twc::test::voice {

// The media server's address inside the namespace: the engine offers no loopback
// candidates, so the media paths need an interface of their own.
inline constexpr const char *kOwnNetworkNodeAddress = "10.99.0.1";

// Moves the process into a namespace of its own. Call first in main, before any thread
// exists, so that every thread and child lives there. Returns why it could not (empty
// once the namespace is up).
QString enterOwnNetwork();

// What the firewall lets through. Outgoing packets are filtered: every packet between two
// processes of the namespace passes there once.
enum class NetworkBlock {
    Nothing,
    Udp,            // every UDP packet
    UdpAndMediaTcp, // and the media server's TCP port for media
};

// Replaces the rules; folder holds the rules file. UDP to and from the ports in spared
// still passes: the other participants' sockets, whose network is not the player's.
// Throws std::runtime_error.
void setFirewall(NetworkBlock block, quint16 mediaTcpPort, const QString &folder, const QList<quint16> &spared = {});

// The local ports of the UDP sockets that process pid holds now (its ICE sockets, for a
// participant on LiveKit's SDK).
QList<quint16> udpPortsOf(qint64 pid);

// Packets the rules counted: "udp_dropped", or "media_tcp" (sent to the media TCP port).
qint64 firewallPackets(const QString &counter);

} // namespace twc::test::voice
