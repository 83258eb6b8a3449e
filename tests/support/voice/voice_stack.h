#pragma once

// The real components that voice tests run against, each started and stopped by the
// test: a private PulseAudio daemon with test devices, a livekit-server in dev mode on
// 127.0.0.1, and bot participants on LiveKit's official Python SDK.
//
// Tools are found through the environment first, then in the checkout:
//   TWC_VENV_PYTHON      Python of the venv with requirements.txt (build/venv/bin/python)
//   TWC_LIVEKIT_SERVER   livekit-server (build/tools/bin/livekit-server, then PATH)
//   TWC_LIVEKIT_ENGINE   the engine file (build/<tree>/livekit_engine/liblivekit_ffi.so)
// missingVoiceTools() names what is absent, for a test to skip with that text.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace twc::test::voice {

namespace detail {
// Shared with the driving coroutine, which may outlive a caller that timed out.
template <typename T>
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    QEventLoop loop;
};
struct Nothing {};
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->result = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}
inline QCoro::Task<void> drive(QCoro::Task<void> task, std::shared_ptr<TaskOutcome<Nothing>> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}
template <typename T>
void finish(TaskOutcome<T> &outcome, int timeoutMs)
{
    if (!outcome.done) {
        QTimer::singleShot(timeoutMs, &outcome.loop, &QEventLoop::quit);
        outcome.loop.exec();
    }
    if (!outcome.done)
        throw std::runtime_error("the operation did not complete in time");
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}
} // namespace detail

// Runs a task to its end in a nested event loop and returns its value or rethrows its
// failure (QCoro::waitFor never returns when the task throws).
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 120000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::drive(std::move(task), outcome);
    detail::finish(*outcome, timeoutMs);
    return std::move(*outcome->result);
}

inline void await(QCoro::Task<void> task, int timeoutMs = 120000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<detail::Nothing>>();
    detail::drive(std::move(task), outcome);
    detail::finish(*outcome, timeoutMs);
}

// Runs a test body and turns an escaping exception into a test failure (Qt Test would
// end the whole program).
template <typename Body>
void guarded(Body body, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    try {
        body();
    } catch (const std::exception &e) {
        QTest::qFail(e.what(), file, line);
    }
}

QString supportDir();
QString venvPython();
// Runs a program to its end and returns its standard output; throws std::runtime_error
// when it cannot start, times out or exits with an error.
QString runTool(const QString &program, const QStringList &arguments, int timeoutMs = 30000);
QString livekitServerPath();
// Empty when all tools are present; else what is missing and how to install it.
QString missingVoiceTools();

// Dominant frequency (Hz) of mono signed 16-bit samples, or 0 for silence.
double dominantFrequency(const QByteArray &s16le, int rate);
// Level (dBFS: a full-scale sine is 0) of the sine at one frequency in mono signed 16-bit
// samples, other frequencies left out: the median of Hann-windowed Goertzel filters over
// 50 ms pieces, so a rare gap or jump does not count; -200 for none.
double toneLevelDb(const QByteArray &s16le, int rate, double frequency);

// The longest stretch (ms) of mono signed 16-bit samples whose 10 ms windows all stay below
// rmsThreshold (0..1 of full scale): the silence a listener hears.
int longestSilenceMs(const QByteArray &s16le, int rate, double rmsThreshold);

// A sink's monitor recorded in the background while the event loop runs, from start()
// until stop(); what was buffered before the start is left out.
class MonitorRecording {
public:
    explicit MonitorRecording(const QString &sink);
    ~MonitorRecording();
    // Waits until the recorder really delivers (up to 10 s).
    void start();
    // The audio since start(): mono signed 16-bit at 48 kHz.
    QByteArray stop();
    // Milliseconds of audio recorded so far.
    qint64 elapsedMs() const { return qint64(m_audio.size() - m_skip) / 96; }

private:
    QString m_sink;
    QProcess m_process;
    QByteArray m_audio;
    qsizetype m_skip = 0;
};

struct PulseDevice {
    QString name;        // e.g. twc_mic_a
    QString description; // e.g. "Micro test A"
};

class PulseAudioDaemon {
public:
    // Devices: sinks twc_out_a/b ("Sortie test A/B"), microphones twc_mic_a/b ("Micro test
    // A/B") fed by what is played into twc_feed_a/b ("Alimentation micro A/B").
    static constexpr const char *kOutA = "twc_out_a";
    static constexpr const char *kOutB = "twc_out_b";
    static constexpr const char *kMicA = "twc_mic_a";
    static constexpr const char *kMicB = "twc_mic_b";
    static constexpr const char *kFeedA = "twc_feed_a";
    static constexpr const char *kFeedB = "twc_feed_b";

    PulseAudioDaemon();
    ~PulseAudioDaemon();
    // Starts the daemon and points this process's PulseAudio clients at it (environment),
    // so it must run before anything in the process opens audio. Throws std::runtime_error.
    void start();
    void stop();
    // The daemon's process, for tests that stall or kill it themselves (0 when stopped).
    qint64 pid() const;

    QList<PulseDevice> sinks() const;
    // Real sources only (monitors left out).
    QList<PulseDevice> sources() const;
    // Recording streams that process pid has open.
    int recordingStreamsOf(qint64 pid) const;

    // Plays a sine tone into a sink until stopTone (or the daemon stops).
    void playTone(const QString &sink, double frequency);
    void stopTone(const QString &sink);
    // Records a sink's monitor for the given time and returns the dominant frequency and
    // the level (RMS, 0..1).
    std::pair<double, double> listen(const QString &sink, double seconds) const;
    // Records a sink's monitor for the given time: mono signed 16-bit at 48 kHz.
    QByteArray record(const QString &sink, double seconds) const;
    // Records a sink's monitor across trigger() and returns the milliseconds from the
    // trigger to the first 50 ms of that tone there (to within the recorder's 10 ms
    // latency), or -1 when it is not heard within limitMs.
    qint64 toneDelayMs(const QString &sink, double frequency, const std::function<void()> &trigger, int limitMs) const;

    QString pactl(const QStringList &arguments) const;

private:
    QTemporaryDir m_dir;
    bool m_running = false;
    QList<std::pair<QString, std::shared_ptr<QProcess>>> m_tones;
};

class LiveKitServer {
public:
    LiveKitServer();
    ~LiveKitServer();
    // Starts on free ports of 127.0.0.1 with a fresh key pair; waits until it answers.
    void start();
    // Before start(): the address the media paths are offered on, listened on beside
    // 127.0.0.1 (the engine leaves loopback interfaces out of its candidates, so a network
    // namespace with nothing but loopback needs an address of its own).
    void setNodeAddress(const QString &address) { m_nodeAddress = address; }
    // The media server's own TCP port for media (ICE over TCP), once started.
    quint16 mediaTcpPort() const { return m_mediaTcpPort; }
    // SIGTERM, as a service manager stops it; waits for the exit.
    void stop();
    bool running() const;

    QString url() const;     // ws://127.0.0.1:port
    QString httpUrl() const; // http://127.0.0.1:port
    QString apiKey() const { return m_key; }
    QString apiSecret() const { return m_secret; }
    // An access token signed by the server SDK.
    QString token(const QString &room, const QString &identity, const QString &secret = {}) const;
    // An access token that also gives the participant a display name.
    QString namedToken(const QString &room, const QString &identity, const QString &name) const;
    // SIGSTOP / SIGCONT: the server holds every connection without answering, as a network
    // that stops carrying anything would.
    void pause();
    void resume();
    // SIGKILL, as a media node that crashes or whose machine is lost: nothing is said to the
    // clients; waits for the end.
    void crash();
    // The room's participants as the server lists them (identity, state, tracks).
    QJsonArray participants(const QString &room) const;
    QString log() const;

private:
    // One start; false when the server ended or did not answer.
    bool startOnFreePorts();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_mediaTcpPort = 0;
    QString m_nodeAddress = QStringLiteral("127.0.0.1");
    QString m_key;
    QString m_secret;
};

class BotParticipant {
public:
    BotParticipant();
    ~BotParticipant();
    void start();
    // One command of bot.py's line protocol; throws std::runtime_error on failure or time-out.
    QJsonObject call(const QJsonObject &command, int timeoutMs = 30000);
    QJsonObject join(const QString &url, const QString &token);
    QJsonArray participants();
    // The remote participant's tracks, or an empty array if it is not in the room.
    QJsonArray tracksOf(const QString &identity);
    bool sees(const QString &identity);
    // queueMs > 0 queues frames that far ahead instead of the SDK's 1000 ms, so that a level
    // change is sent at once.
    void publishTone(double frequency, double amplitude = 0.3, int queueMs = 0);
    // A voice's spectrum: the fundamental and its harmonics up to 4 kHz (bot.py).
    void publishVoiced(double fundamental, double amplitude = 0.3, int queueMs = 0);
    // Changes the published tone's level; returns the wall-clock ms of the first frame at it.
    qint64 setToneLevel(double amplitude);
    void mute(bool muted);
    // From now on the bot plays what it hears from identity to the PulseAudio sink, through
    // one stream asking a whole latency of latencyMs (our room sound starts at 20 ms).
    void playTo(const QString &sink, const QString &identity, int latencyMs = 20);
    void leave();
    // Dominant frequency (0 when silent) and level of the last seconds heard from identity.
    std::pair<double, double> heard(const QString &identity, double seconds = 1.0);
    // Wall-clock ms of the first audible frame from identity at or after afterMs, or -1.
    qint64 firstAudioAfter(const QString &identity, qint64 afterMs, double threshold = 0.01);
    QString errors() const;
    // The bot's process, for the benchmarks that read its processor time.
    qint64 processId() const { return m_process.processId(); }

private:
    void publish(double frequency, double amplitude, int queueMs, bool voiced);
    QProcess m_process;
};

// Waits until a bot hears identity's tone near frequency (by default within 15 Hz). Qt Test's QTRY
// counts its own 50 ms steps, and was seen to give up after a fraction of its time in runs
// where each step returned at once: this one also waits out the wall clock, and tries at
// least as often as QTRY would. The event loop turns meanwhile.
// Empty when heard; otherwise what was heard last, how long and how many tries it took.
// toleranceHz: how far from frequency the dominant one may be.
QString waitUntilHeard(BotParticipant &bot, const QString &identity, double frequency, int timeoutMs,
                       double seconds = 1.0, double toleranceHz = 15);

#define TWC_VERIFY_HEARD(bot, identity, frequency, timeoutMs, ...)                                              \
    do {                                                                                                          \
        const QString twcMiss = ::twc::test::voice::waitUntilHeard(bot, identity, frequency, timeoutMs __VA_OPT__(, ) __VA_ARGS__); \
        QVERIFY2(twcMiss.isEmpty(), qPrintable(twcMiss));                                                         \
    } while (false)

} // namespace twc::test::voice
