#pragma once

#include <QString>
#include <stdexcept>

namespace twc {

// A failure of a platform call or of one of our own steps. `description` is the
// platform's own text; callers mask secrets before it reaches any screen text.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString &description() const noexcept { return m_description; }

private:
    QString m_description;
};

// The text of whatever escaped a coroutine: our Failure, any std::exception, or unknown.
QString describeCurrentException();

} // namespace twc

namespace twc {

// The system's audio cannot be used at all (no sound server, no audio device): retrying
// before the devices change is pointless.
class AudioUnavailable : public Failure {
public:
    using Failure::Failure;
};

// The media server answered, but no sound path to it got through (a network that blocks
// UDP and the media server's TCP port): retrying at once would only fail the same way.
// `description` is the engine's own text.
class NetworkBlocked : public Failure {
public:
    using Failure::Failure;
};

} // namespace twc
