// A launcher killed in a call (kill -9) must not silence the next one. Sound servers
// remember each application's mute (PulseAudio's stream-restore): a launcher that muted
// any stream of its own and died would leave that mute behind. Against the real pieces
// (the LiveKit engine on livekit-server, a private PulseAudio with stream-restore, a bot
// on the official SDK): in a call the only playback of the launcher is its own mix,
// unmuted (the engine plays nothing itself), and after the kill the next start plays the
// room with nothing remembered muted.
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

    // The playback streams of process pid.
    QList<SinkInput> playbackOf(qint64 pid) const
    {
        QList<SinkInput> out;
        for (const SinkInput &s : sinkInputs())
            if (s.pid == QString::number(pid))
                out.append(s);
        return out;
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

    void nextStartPlaysTheRoomWithNothingRemembered()
    {
        // 1. A launcher in a call: its mix plays the room, and nothing else of it plays.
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
        QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.3).first, kBotTone), 15000);
        const QList<SinkInput> playing = playbackOf(pid);
        QCOMPARE(playing.size(), 1);
        QVERIFY2(!playing.first().role.isEmpty(), "a playback that is not our mix");
        QVERIFY(!playing.first().muted);
        const QString application = playing.first().application;

        // 2. Killed in the call: nothing of ours runs any more.
        child.kill();
        QVERIFY(child.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(playbackOf(pid).isEmpty(), 5000);
        QVERIFY(!remembersMuted(application));

        // 3. The next start: the room is heard.
        std::shared_ptr<VoiceFacility> voice = makeLiveKitVoiceFacility();
        std::unique_ptr<VoiceRoomClient> room = voice->createRoomClient();
        QCoro::waitFor(room->connect(m_server.url(), m_server.token(kRoom, QStringLiteral("alice"))));
        QTRY_VERIFY_WITH_TIMEOUT(near(m_pulse.listen(QString::fromLatin1(PulseAudioDaemon::kOutA), 0.3).first, kBotTone),
                                 15000);
        QCoro::waitFor(room->disconnect());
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
