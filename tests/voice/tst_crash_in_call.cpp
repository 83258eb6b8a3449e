// A launcher killed in a call (kill -9) leaves its mark on the sound server: the engine's
// playback, which our own mix mutes while it plays the room, is remembered muted by the
// server's stream-restore module, keyed by the engine's application name. Against the real
// pieces (the LiveKit engine on livekit-server, a private PulseAudio with stream-restore, a
// bot on the official SDK): the next start still plays the room's sound, and its first
// call that ends cleanly takes the remembered mute away.
//
// The launcher that crashes is this program run again as a child (TWC_CRASH_CHILD_URL).

#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <pulse/simple.h>

#include <cstdio>

using namespace twc;
using namespace twc::test::voice;

namespace {

const QString kRoom = QStringLiteral("salle");
constexpr double kBotTone = 660;

bool near(double frequency, double wanted) { return std::abs(frequency - wanted) < 15; }

// The crashing launcher: joins the room with the mix playing it, says so, and waits to be
// killed.
int childMain()
{
    std::shared_ptr<VoiceFacility> voice = makeLiveKitVoiceFacility();
    std::unique_ptr<VoiceRoomClient> room = voice->createRoomClient();
    QCoro::waitFor(room->connect(qEnvironmentVariable("TWC_CRASH_CHILD_URL"), qEnvironmentVariable("TWC_CRASH_CHILD_TOKEN")));
    std::printf("IN CALL\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct SinkInput {
    QString pid;
    QString application;
    QString role;
    bool muted = false;
};

} // namespace

class CrashInCallTest : public QObject {
    Q_OBJECT

    PulseAudioDaemon m_pulse;
    LiveKitServer m_server;
    std::unique_ptr<BotParticipant> m_bot;

    QList<SinkInput> sinkInputs() const
    {
        QList<SinkInput> out;
        static const QRegularExpression property(QStringLiteral("^([\\w.]+) = \"(.*)\"$"));
        for (const QString &raw : m_pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split(u'\n')) {
            const QString line = raw.trimmed();
            if (line.startsWith(QLatin1String("Sink Input #")))
                out.append(SinkInput{});
            else if (out.isEmpty())
                continue;
            else if (line == QLatin1String("Mute: yes"))
                out.last().muted = true;
            else if (const auto m = property.match(line); m.hasMatch()) {
                if (m.captured(1) == QLatin1String("application.process.id"))
                    out.last().pid = m.captured(2);
                else if (m.captured(1) == QLatin1String("application.name"))
                    out.last().application = m.captured(2);
                else if (m.captured(1) == QLatin1String("tarnwick.role"))
                    out.last().role = m.captured(2);
            }
        }
        return out;
    }

    // The engine's playback of process pid: its stream that is not our mix.
    std::optional<SinkInput> enginePlayback(qint64 pid) const
    {
        for (const SinkInput &s : sinkInputs())
            if (s.pid == QString::number(pid) && s.role.isEmpty())
                return s;
        return std::nullopt;
    }

    // Whether the server would open a stream of that application muted: what it remembers.
    bool remembersMuted(const QString &application) const
    {
        const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, application.toUtf8().constData(), PA_STREAM_PLAYBACK, nullptr,
                                          "Sonde", &format, nullptr, nullptr, &error);
        if (!stream)
            qFatal("no probe stream: %d", error);
        bool muted = false;
        for (const SinkInput &s : sinkInputs())
            if (s.pid == QString::number(QCoreApplication::applicationPid()) && s.application == application)
                muted = s.muted;
        pa_simple_free(stream);
        return muted;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = missingVoiceTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
        m_pulse.start();
        // What desktops load: the server remembers each application's volume and mute.
        m_pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-stream-restore"),
                       QStringLiteral("restore_device=false")});
        m_server.start();
        m_bot = std::make_unique<BotParticipant>();
        m_bot->start();
        m_bot->join(m_server.url(), m_server.token(kRoom, QStringLiteral("bot")));
        m_bot->publishTone(kBotTone);
    }

    void cleanupTestCase()
    {
        m_bot.reset();
        m_server.stop();
        m_pulse.stop();
    }

    void nextStartPlaysTheRoomAndClearsTheMark()
    {
        // 1. A launcher in a call, its mix playing the room and the engine's playback muted.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TWC_CRASH_CHILD_URL"), m_server.url());
        env.insert(QStringLiteral("TWC_CRASH_CHILD_TOKEN"), m_server.token(kRoom, QStringLiteral("alice")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        bool inCall = false;
        const auto readChild = [&] {
            while (child.canReadLine())
                inCall = inCall || child.readLine().startsWith("IN CALL");
            return inCall;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readChild(), 30000);
        const qint64 pid = child.processId();
        QTRY_VERIFY_WITH_TIMEOUT(enginePlayback(pid) && enginePlayback(pid)->muted, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.3).first, kBotTone), 15000);
        const QString engineApplication = enginePlayback(pid)->application;
        QVERIFY(!engineApplication.isEmpty());

        // 2. Killed in the call: nothing of ours runs to unmute, and the server remembers.
        child.kill();
        QVERIFY(child.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!enginePlayback(pid), 5000);
        QVERIFY2(remembersMuted(engineApplication), "the crash left no mark: the test shows nothing");

        // 3. The next start: the room is heard.
        std::shared_ptr<VoiceFacility> voice = makeLiveKitVoiceFacility();
        {
            std::unique_ptr<VoiceRoomClient> room = voice->createRoomClient();
            QCoro::waitFor(room->connect(m_server.url(), m_server.token(kRoom, QStringLiteral("alice"))));
            QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.3).first, kBotTone),
                                     15000);
            // 4. Its call ends cleanly: the mute the crash left is gone, for the engine's
            // next playback and any other program of that name.
            QCoro::waitFor(room->disconnect());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!remembersMuted(engineApplication), 5000);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TWC_CRASH_CHILD_URL"))
        return childMain();
    CrashInCallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_in_call.moc"
