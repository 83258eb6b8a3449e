// A process killed in the middle of a save never leaves a partial settings file: a helper
// rewrites the file in a loop and is killed at random moments, again and again; after each
// kill the file must still be one complete object that the next run can read.

#include "settings_fixture.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <chrono>
#include <thread>

using namespace twc::test;
using Json = nlohmann::ordered_json;

class SettingsKillTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileStaysWholeThroughKills()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Tarnwick/Tarnwick Dudevod/settings.json"));
        const std::string foreignName = "other.app";
        const Json foreign = Json::parse(R"({"window":[10,20,800.5,600],"name":"Zoé"})");
        QVERIFY(writeBytes(path, QByteArray::fromStdString(Json{{foreignName, foreign}}.dump())));

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QRegularExpression pathValue(QStringLiteral("^(\\d+):(\\d+):([a-z]*)$"));
        constexpr int kRounds = 120;
        qint64 lastGeneration = 0;
        int progressed = 0;

        for (int round = 0; round < kRounds; ++round) {
            const QString context = QStringLiteral("round %1, seed %2").arg(round).arg(seed);
            QProcess saver;
            saver.start(QStringLiteral(TWC_SAVE_LOOP), {path});
            QVERIFY2(saver.waitForStarted(10000), qPrintable(context));
            // "ready" means the file left by the previous kill was read back whole.
            while (!saver.canReadLine() && saver.state() == QProcess::Running)
                saver.waitForReadyRead(10000);
            QVERIFY2(saver.readLine().trimmed() == "ready",
                     qPrintable(context + u' ' + QString::fromUtf8(saver.readAllStandardError())));

            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(0, 120000)));
            ::kill(pid_t(saver.processId()), SIGKILL);
            QVERIFY(saver.waitForFinished(10000));
            QCOMPARE(saver.exitStatus(), QProcess::CrashExit);

            const Json file = readJson(path);
            QVERIFY2(file.is_object(), qPrintable(context + u' ' + QString::fromStdString(file.dump().substr(0, 200))));
            QVERIFY2(file.begin().key() == foreignName && file.begin().value() == foreign, qPrintable(context));
            if (!file.contains(member("luanti_path")))
                continue;
            const auto match = pathValue.match(QString::fromStdString(file[member("luanti_path")].get<std::string>()));
            QVERIFY2(match.hasMatch(), qPrintable(context));
            QCOMPARE(match.captured(3).size(), match.captured(2).toLongLong());
            const qint64 generation = match.captured(1).toLongLong();
            // Each run starts over at generation 1; a file from a later write of the same run
            // holds a later generation.
            if (generation != lastGeneration)
                ++progressed;
            lastGeneration = generation;
        }
        qInfo("%d kills, %d of them after the file had changed since the kill before (seed %u)",
              kRounds, progressed, seed);
        QVERIFY2(progressed >= kRounds / 10, "the helper hardly ever wrote before it was killed");
    }
};

QTEST_GUILESS_MAIN(SettingsKillTest)
#include "tst_settings_kill.moc"
