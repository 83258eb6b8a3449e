#include "support/voice/voice_stack.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif
#include <stdexcept>
#include <vector>

namespace twc::test::voice {
namespace {

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// parecord's arguments for a sink's monitor: mono signed 16-bit at 48 kHz.
QStringList monitorArguments(const QString &sink, int latencyMs)
{
    return {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
            QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
            QStringLiteral("--latency-msec=%1").arg(latencyMs)};
}

QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("TWC_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(TWC_SOURCE_DIR) : fromEnvironment;
}

// Runs a program to completion and returns its standard output.
QString run(const QString &program, const QStringList &arguments, int timeoutMs = 30000,
            const QByteArray &input = {})
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(timeoutMs))
        fail(QStringLiteral("%1 did not start: %2").arg(program, p.errorString()));
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        fail(QStringLiteral("%1 %2 timed out").arg(program, arguments.join(u' ')));
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed (%3): %4")
                 .arg(program, arguments.join(u' '))
                 .arg(p.exitCode())
                 .arg(QString::fromUtf8(p.readAllStandardError())));
    return QString::fromUtf8(p.readAllStandardOutput());
}

quint16 freeTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free TCP port"));
    return server.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free UDP port"));
    return socket.localPort();
}

QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]));
    return out;
}

} // namespace

QString runTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    return run(program, arguments, timeoutMs);
}

QString supportDir()
{
    return sourceDir() + QStringLiteral("/tests/support/voice");
}

QString venvPython()
{
    const QString fromEnvironment = qEnvironmentVariable("TWC_VENV_PYTHON");
    return fromEnvironment.isEmpty() ? sourceDir() + QStringLiteral("/build/venv/bin/python") : fromEnvironment;
}

QString livekitServerPath()
{
    const QString fromEnvironment = qEnvironmentVariable("TWC_LIVEKIT_SERVER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString local = sourceDir() + QStringLiteral("/build/tools/bin/livekit-server");
    if (QFileInfo(local).isExecutable())
        return local;
    return QStandardPaths::findExecutable(QStringLiteral("livekit-server"));
}

QString missingVoiceTools()
{
    QStringList missing;
    if (!QFileInfo(venvPython()).isExecutable())
        missing << QStringLiteral("Python venv (%1)").arg(venvPython());
    if (livekitServerPath().isEmpty() || !QFileInfo(livekitServerPath()).isExecutable())
        missing << QStringLiteral("livekit-server");
    for (const char *tool : {"pulseaudio", "pactl", "pacat", "parecord", "sox"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    const QString engine = qEnvironmentVariable("TWC_LIVEKIT_ENGINE");
    if (engine.isEmpty() || !QFileInfo::exists(engine))
        missing << QStringLiteral("the LiveKit engine (TWC_LIVEKIT_ENGINE=%1)").arg(engine);
    if (missing.isEmpty())
        return {};
    return QStringLiteral("missing: %1; run scripts/install-voice.sh").arg(missing.join(QStringLiteral(", ")));
}

QString waitUntilHeard(BotParticipant &bot, const QString &identity, double frequency, int timeoutMs, double seconds,
                       double toleranceHz)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer steady;
    steady.start();
    std::pair<double, double> last{0, 0};
    int tries = 0;
    while (true) {
        ++tries;
        last = bot.heard(identity, seconds);
        if (std::abs(last.first - frequency) < toleranceHz)
            return {};
        const qint64 wall = QDateTime::currentMSecsSinceEpoch() - start;
        // At least as long as QTRY would have tried (its 50 ms steps, each try besides).
        if (wall >= timeoutMs && qint64(tries) * 50 >= timeoutMs)
            return QStringLiteral("%1 not heard at %2 Hz within %3 ms (wall clock; %4 ms steady, %5 tries): "
                                  "last %6 Hz at rms %7")
                .arg(identity)
                .arg(frequency)
                .arg(wall)
                .arg(steady.elapsed())
                .arg(tries)
                .arg(last.first)
                .arg(last.second);
        QTest::qWait(50);
    }
}

double dominantFrequency(const QByteArray &s16le, int rate)
{
    const auto *samples = reinterpret_cast<const qint16 *>(s16le.constData());
    const int n = int(s16le.size() / 2);
    if (n < rate / 20)
        return 0;
    double energy = 0;
    for (int i = 0; i < n; ++i)
        energy += double(samples[i]) * samples[i];
    if (std::sqrt(energy / n) < 30) // silence (about -60 dBFS)
        return 0;
    // Goertzel power over candidate frequencies, 5 Hz apart.
    double best = 0, bestPower = -1;
    for (double f = 60; f <= 4000; f += 5) {
        const double coefficient = 2 * std::cos(2 * M_PI * f / rate);
        double s1 = 0, s2 = 0;
        for (int i = 0; i < n; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

double toneLevelDb(const QByteArray &s16le, int rate, double frequency)
{
    const auto *samples = reinterpret_cast<const qint16 *>(s16le.constData());
    const int total = int(s16le.size() / 2);
    // The median over 50 ms pieces: what is heard most of the time. A jump of the
    // waveform (audio dropped, a short gap) spoils one piece, where one filter over the
    // whole would see the two sides of the jump cancel. The window keeps a neighbouring
    // tone's leakage far below what a test measures.
    const int n = std::min(total, rate / 20);
    if (n < 2)
        return -200;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    std::vector<double> amplitudes;
    for (int first = 0; first + n <= total; first += n) {
        double s1 = 0, s2 = 0, windowSum = 0;
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
            windowSum += w;
            const double s0 = w * samples[first + i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        amplitudes.push_back(2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / windowSum);
    }
    const auto middle = amplitudes.begin() + qsizetype(amplitudes.size() / 2);
    std::nth_element(amplitudes.begin(), middle, amplitudes.end());
    return *middle > 0 ? 20 * std::log10(*middle / 32768.0) : -200;
}

// ---- PulseAudio -------------------------------------------------------------------

PulseAudioDaemon::PulseAudioDaemon() = default;

PulseAudioDaemon::~PulseAudioDaemon()
{
    stop();
}

void PulseAudioDaemon::start()
{
    if (!m_dir.isValid())
        fail(QStringLiteral("no temporary folder for PulseAudio"));
    qputenv("PULSE_OWNER_PID", QByteArray::number(QCoreApplication::applicationPid()));
    const QString env = run(supportDir() + QStringLiteral("/pulse.sh"), {QStringLiteral("start"), m_dir.path()}, 60000);
    for (const QString &line : env.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            qputenv(line.left(eq).toLocal8Bit().constData(), line.mid(eq + 1).toLocal8Bit());
    }
    m_running = true;
}

void PulseAudioDaemon::stop()
{
    for (auto &[sink, process] : m_tones) {
        process->kill();
        process->waitForFinished(3000);
    }
    m_tones.clear();
    if (m_running) {
        try {
            run(supportDir() + QStringLiteral("/pulse.sh"), {QStringLiteral("stop"), m_dir.path()});
        } catch (const std::exception &) {
        }
        m_running = false;
    }
}

qint64 PulseAudioDaemon::pid() const
{
    QFile file(m_dir.filePath(QStringLiteral("pulse.pid")));
    if (!m_running || !file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

QString PulseAudioDaemon::pactl(const QStringList &arguments) const
{
    return run(QStringLiteral("pactl"), arguments);
}

namespace {
// Name and description of each "Sink #"/"Source #" block of `pactl list sinks|sources`.
QList<PulseDevice> listDevices(const QString &text, bool skipMonitors)
{
    QList<PulseDevice> out;
    PulseDevice current;
    bool monitor = false;
    const auto flush = [&] {
        if (!current.name.isEmpty() && !(skipMonitors && monitor))
            out.append(current);
        current = {};
        monitor = false;
    };
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Sink #")) || line.startsWith(QLatin1String("Source #")))
            flush();
        else if (line.startsWith(QLatin1String("Name: ")))
            current.name = line.mid(6);
        else if (line.startsWith(QLatin1String("Description: ")))
            current.description = line.mid(13);
        else if (line.startsWith(QLatin1String("Monitor of Sink: ")) && line.mid(17) != QLatin1String("n/a"))
            monitor = true;
    }
    flush();
    return out;
}
} // namespace

QList<PulseDevice> PulseAudioDaemon::sinks() const
{
    return listDevices(pactl({QStringLiteral("list"), QStringLiteral("sinks")}), false);
}

QList<PulseDevice> PulseAudioDaemon::sources() const
{
    return listDevices(pactl({QStringLiteral("list"), QStringLiteral("sources")}), true);
}

int PulseAudioDaemon::recordingStreamsOf(qint64 pid) const
{
    const QString text = pactl({QStringLiteral("list"), QStringLiteral("source-outputs")});
    const QString needle = QStringLiteral("application.process.id = \"%1\"").arg(pid);
    return int(text.count(needle));
}

void PulseAudioDaemon::playTone(const QString &sink, double frequency)
{
    stopTone(sink);
    // sox makes the tone (an hour of it), pacat plays it into the sink.
    auto generator = std::make_shared<QProcess>();
    auto player = std::make_shared<QProcess>();
    generator->setStandardOutputProcess(player.get());
    generator->start(QStringLiteral("sox"),
                     {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                      QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                      QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                      QStringLiteral("-"), QStringLiteral("synth"), QStringLiteral("3600"), QStringLiteral("sine"),
                      QString::number(frequency), QStringLiteral("vol"), QStringLiteral("0.5")});
    player->start(QStringLiteral("pacat"),
                  {QStringLiteral("--playback"), QStringLiteral("--device=") + sink, QStringLiteral("--format=s16le"),
                   QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                   QStringLiteral("--latency-msec=50")});
    if (!generator->waitForStarted(10000) || !player->waitForStarted(10000))
        fail(QStringLiteral("cannot play a tone into %1").arg(sink));
    m_tones.append({sink, player});
    m_tones.append({sink, generator});
}

void PulseAudioDaemon::stopTone(const QString &sink)
{
    for (auto it = m_tones.begin(); it != m_tones.end();) {
        if (it->first == sink) {
            it->second->kill();
            it->second->waitForFinished(3000);
            it = m_tones.erase(it);
        } else {
            ++it;
        }
    }
}

QByteArray PulseAudioDaemon::record(const QString &sink, double seconds) const
{
    QProcess recorder;
    recorder.start(QStringLiteral("parecord"), monitorArguments(sink, 20));
    if (!recorder.waitForStarted(10000))
        fail(QStringLiteral("parecord did not start"));
    QByteArray audio;
    const qsizetype wanted = qsizetype(seconds * 48000) * 2;
    QDeadlineTimer deadline(qint64(seconds * 1000) + 10000);
    // Skip the first 200 ms: the stream starts with what was buffered before.
    const qsizetype skip = 48000 / 5 * 2;
    while (audio.size() < wanted + skip && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        recorder.waitForReadyRead(20);
        audio += recorder.readAllStandardOutput();
    }
    recorder.kill();
    recorder.waitForFinished(3000);
    return audio.mid(skip, wanted);
}

std::pair<double, double> PulseAudioDaemon::listen(const QString &sink, double seconds) const
{
    const QByteArray audio = record(sink, seconds);
    const auto *samples = reinterpret_cast<const qint16 *>(audio.constData());
    double energy = 0;
    const int n = int(audio.size() / 2);
    for (int i = 0; i < n; ++i)
        energy += double(samples[i]) * samples[i];
    const double rms = n ? std::sqrt(energy / n) / 32768.0 : 0;
    return {dominantFrequency(audio, 48000), rms};
}

qint64 PulseAudioDaemon::toneDelayMs(const QString &sink, double frequency, const std::function<void()> &trigger,
                                     int limitMs) const
{
    QProcess recorder;
    recorder.start(QStringLiteral("parecord"), monitorArguments(sink, 10));
    if (!recorder.waitForStarted(10000))
        fail(QStringLiteral("parecord did not start"));
    QByteArray audio;
    const auto readFor = [&](int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents();
            recorder.waitForReadyRead(5);
            audio += recorder.readAllStandardOutput();
        }
    };
    // Past what was buffered before, and until the recorder really delivers: on a loaded
    // machine it can take a while to start streaming.
    QDeadlineTimer startup(10000);
    do {
        readFor(100);
    } while (audio.size() < 48000 * 2 * 4 / 10 && !startup.hasExpired());
    const qsizetype mark = audio.size();
    trigger();
    readFor(limitMs + 100);
    recorder.kill();
    recorder.waitForFinished(3000);
    // 20 ms windows, 10 ms apart: the tone is there when most of the window's energy is at
    // its frequency (one Goertzel filter; the full search of dominantFrequency is too slow here).
    const int n = 48000 / 50;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 48000);
    const auto *samples = reinterpret_cast<const qint16 *>(audio.constData());
    double best = 0, loud = 0;
    for (qsizetype first = mark / 2; first + n <= audio.size() / 2; first += 48000 / 100) {
        double s1 = 0, s2 = 0, energy = 0;
        for (int i = 0; i < n; ++i) {
            const double x = samples[first + i];
            energy += x * x;
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double rms = std::sqrt(energy / n);
        const double amplitude = 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / n;
        if (rms > 30 && amplitude >= 0.7 * rms * std::sqrt(2.0))
            return (first - mark / 2) * 1000 / 48000;
        best = std::max(best, rms > 30 ? amplitude / (rms * std::sqrt(2.0)) : 0.0);
        loud = std::max(loud, rms);
    }
    qInfo("toneDelayMs: %lld bytes before the trigger, %lld after; best ratio %.2f, loudest rms %.0f", qint64(mark),
          qint64(audio.size() - mark), best, loud);
    return -1;
}

int longestSilenceMs(const QByteArray &s16le, int rate, double rmsThreshold)
{
    const auto *samples = reinterpret_cast<const qint16 *>(s16le.constData());
    const qsizetype count = s16le.size() / 2;
    const int window = rate / 100;
    int run = 0, longest = 0;
    for (qsizetype first = 0; first + window <= count; first += window) {
        double energy = 0;
        for (int i = 0; i < window; ++i)
            energy += double(samples[first + i]) * samples[first + i];
        const double rms = std::sqrt(energy / window) / 32768.0;
        run = rms < rmsThreshold ? run + 10 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

MonitorRecording::MonitorRecording(const QString &sink) : m_sink(sink)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_audio += m_process.readAllStandardOutput(); });
}

MonitorRecording::~MonitorRecording()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void MonitorRecording::start()
{
    m_process.start(QStringLiteral("parecord"), monitorArguments(m_sink, 10));
    if (!m_process.waitForStarted(10000))
        fail(QStringLiteral("parecord did not start"));
    // Past what was buffered before, and until the recorder really delivers.
    QDeadlineTimer startup(10000);
    while (m_audio.size() < 48000 * 2 * 4 / 10 && !startup.hasExpired())
        QTest::qWait(20);
    m_skip = m_audio.size();
}

QByteArray MonitorRecording::stop()
{
    QTest::qWait(50);
    m_audio += m_process.readAllStandardOutput();
    m_process.kill();
    m_process.waitForFinished(3000);
    return m_audio.mid(m_skip);
}

// ---- livekit-server -----------------------------------------------------------------

LiveKitServer::LiveKitServer() = default;

LiveKitServer::~LiveKitServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void LiveKitServer::start()
{
    // A port found free can be taken by someone else before the server binds it (an
    // outgoing connection picks its local port from the same range): try other ports then.
    for (int attempt = 1;; ++attempt) {
        if (startOnFreePorts())
            return;
        if (attempt == 3 || !log().contains(QStringLiteral("address already in use")))
            fail(QStringLiteral("livekit-server is not answering; its log:\n%1").arg(log()));
        qInfo("livekit-server found a port taken; trying other ports");
    }
}

bool LiveKitServer::startOnFreePorts()
{
    m_port = freeTcpPort();
    m_mediaTcpPort = freeTcpPort();
    const quint16 udp = freeUdpPort();
    m_key = QStringLiteral("twctest");
    m_secret = randomText(40);
    const QString binds = m_nodeAddress == QLatin1String("127.0.0.1")
                              ? QStringLiteral("\"127.0.0.1\"")
                              : QStringLiteral("\"127.0.0.1\", \"%1\"").arg(m_nodeAddress);
    const QString config = QStringLiteral("port: %1\n"
                                          "bind_addresses: [%6]\n"
                                          "rtc:\n"
                                          "  tcp_port: %2\n"
                                          "  udp_port: %3\n"
                                          "  use_external_ip: false\n"
                                          "  node_ip: %7\n"
                                          "keys:\n"
                                          "  %4: %5\n"
                                          "logging:\n"
                                          "  level: info\n")
                               .arg(m_port)
                               .arg(m_mediaTcpPort)
                               .arg(udp)
                               .arg(m_key, m_secret, binds, m_nodeAddress);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that crashes must not leave its server behind.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("livekit-server.log")));
    m_process.start(livekitServerPath(), {QStringLiteral("--config-body"), config, QStringLiteral("--node-ip"),
                                          m_nodeAddress});
    if (!m_process.waitForStarted(10000))
        fail(QStringLiteral("livekit-server did not start: %1").arg(m_process.errorString()));
    // Ready once the signalling port accepts connections.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(100);
    }
    m_process.kill();
    m_process.waitForFinished(5000);
    return false;
}

void LiveKitServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    resume(); // a paused server would not see the request to stop
    m_process.terminate();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool LiveKitServer::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString LiveKitServer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_port);
}

QString LiveKitServer::httpUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString LiveKitServer::token(const QString &room, const QString &identity, const QString &secret) const
{
    return run(venvPython(), {supportDir() + QStringLiteral("/lkadmin.py"), QStringLiteral("token"), QStringLiteral("--key"),
                              m_key, QStringLiteral("--secret"), secret.isEmpty() ? m_secret : secret,
                              QStringLiteral("--room"), room, QStringLiteral("--identity"), identity})
        .trimmed();
}

QString LiveKitServer::namedToken(const QString &room, const QString &identity, const QString &name) const
{
    return run(venvPython(), {supportDir() + QStringLiteral("/lkadmin.py"), QStringLiteral("token"), QStringLiteral("--key"),
                              m_key, QStringLiteral("--secret"), m_secret, QStringLiteral("--room"), room,
                              QStringLiteral("--identity"), identity, QStringLiteral("--name"), name})
        .trimmed();
}

void LiveKitServer::crash()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

void LiveKitServer::pause()
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void LiveKitServer::resume()
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QJsonArray LiveKitServer::participants(const QString &room) const
{
    const QString out = run(venvPython(), {supportDir() + QStringLiteral("/lkadmin.py"), QStringLiteral("participants"),
                                           QStringLiteral("--key"), m_key, QStringLiteral("--secret"), m_secret,
                                           QStringLiteral("--url"), httpUrl(), QStringLiteral("--room"), room});
    return QJsonDocument::fromJson(out.toUtf8()).array();
}

QString LiveKitServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("livekit-server.log")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll().right(6000));
}

// ---- bot ------------------------------------------------------------------------------

BotParticipant::BotParticipant() = default;

BotParticipant::~BotParticipant()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("{\"cmd\":\"quit\"}\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

void BotParticipant::start()
{
    m_process.start(venvPython(), {QStringLiteral("-u"), supportDir() + QStringLiteral("/bot.py")});
    if (!m_process.waitForStarted(10000))
        fail(QStringLiteral("bot did not start: %1").arg(m_process.errorString()));
}

QString BotParticipant::errors() const
{
    return QString::fromUtf8(const_cast<QProcess &>(m_process).readAllStandardError().right(4000));
}

QJsonObject BotParticipant::call(const QJsonObject &command, int timeoutMs)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    QDeadlineTimer deadline(timeoutMs);
    // Keep our own event loop turning: the engine's events reach the client through it.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            fail(QStringLiteral("bot gave no answer to %1; its errors:\n%2")
                     .arg(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)), errors()));
        QCoreApplication::processEvents();
        m_process.waitForReadyRead(10);
    }
    const QJsonObject answer = QJsonDocument::fromJson(m_process.readLine()).object();
    if (!answer.value(QStringLiteral("ok")).toBool())
        fail(QStringLiteral("bot failed %1: %2")
                 .arg(command.value(QStringLiteral("cmd")).toString(), answer.value(QStringLiteral("error")).toString()));
    return answer;
}

QJsonObject BotParticipant::join(const QString &url, const QString &token)
{
    return call({{QStringLiteral("cmd"), QStringLiteral("join")}, {QStringLiteral("url"), url},
                 {QStringLiteral("token"), token}},
                60000);
}

QJsonArray BotParticipant::participants()
{
    return call({{QStringLiteral("cmd"), QStringLiteral("participants")}}).value(QStringLiteral("participants")).toArray();
}

QJsonArray BotParticipant::tracksOf(const QString &identity)
{
    for (const QJsonValue &p : participants()) {
        if (p[QStringLiteral("identity")].toString() == identity)
            return p[QStringLiteral("tracks")].toArray();
    }
    return {};
}

bool BotParticipant::sees(const QString &identity)
{
    for (const QJsonValue &p : participants()) {
        if (p[QStringLiteral("identity")].toString() == identity)
            return true;
    }
    return false;
}

void BotParticipant::publishTone(double frequency, double amplitude, int queueMs)
{
    publish(frequency, amplitude, queueMs, false);
}

void BotParticipant::publishVoiced(double fundamental, double amplitude, int queueMs)
{
    publish(fundamental, amplitude, queueMs, true);
}

void BotParticipant::publish(double frequency, double amplitude, int queueMs, bool voiced)
{
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("publish_tone")},
                        {QStringLiteral("frequency"), frequency},
                        {QStringLiteral("amplitude"), amplitude}};
    if (queueMs > 0)
        command.insert(QStringLiteral("queue_ms"), queueMs);
    if (voiced)
        command.insert(QStringLiteral("voiced"), true);
    call(command);
}

qint64 BotParticipant::setToneLevel(double amplitude)
{
    const QJsonObject a = call({{QStringLiteral("cmd"), QStringLiteral("tone_level")}, {QStringLiteral("amplitude"), amplitude}});
    return qint64(a[QStringLiteral("at_ms")].toDouble());
}

void BotParticipant::mute(bool muted)
{
    call({{QStringLiteral("cmd"), QStringLiteral("mute")}, {QStringLiteral("muted"), muted}});
}

void BotParticipant::playTo(const QString &sink, const QString &identity, int latencyMs)
{
    call({{QStringLiteral("cmd"), QStringLiteral("play")},
          {QStringLiteral("sink"), sink},
          {QStringLiteral("identity"), identity},
          {QStringLiteral("latency_ms"), latencyMs}});
}

void BotParticipant::leave()
{
    call({{QStringLiteral("cmd"), QStringLiteral("leave")}});
}

std::pair<double, double> BotParticipant::heard(const QString &identity, double seconds)
{
    const QJsonObject a = call({{QStringLiteral("cmd"), QStringLiteral("audio")},
                                {QStringLiteral("identity"), identity},
                                {QStringLiteral("seconds"), seconds}});
    return {a.value(QStringLiteral("frequency")).toDouble(0), a.value(QStringLiteral("rms")).toDouble(0)};
}

qint64 BotParticipant::firstAudioAfter(const QString &identity, qint64 afterMs, double threshold)
{
    const QJsonObject a = call({{QStringLiteral("cmd"), QStringLiteral("first_audio")},
                                {QStringLiteral("identity"), identity},
                                {QStringLiteral("after_ms"), double(afterMs)},
                                {QStringLiteral("threshold"), threshold}});
    const QJsonValue at = a.value(QStringLiteral("at_ms"));
    return at.isNull() ? -1 : qint64(at.toDouble());
}

} // namespace twc::test::voice
