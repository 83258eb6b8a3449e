// Loading the engine file: a missing or broken file is a voice failure with a text the
// voice card can show, found only when voice is first used.

#include "state/failure.h"
#include "voice/engine/engine_library.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using namespace twc;

class TestEngineLoading : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

private Q_SLOTS:
    void brokenFilesFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << m_dir.filePath(QStringLiteral("absent/liblivekit_ffi.so"))
                                 << QStringLiteral("Moteur vocal LiveKit introuvable");
        QTest::newRow("a folder") << m_dir.path() << QStringLiteral("Moteur vocal LiveKit introuvable");
        QTest::newRow("not a library") << writeFile(QStringLiteral("garbage.so"), QByteArray(4096, 'x'))
                                       << QStringLiteral("Moteur vocal LiveKit illisible");
        QTest::newRow("truncated") << writeFile(QStringLiteral("empty.so"), QByteArray())
                                   << QStringLiteral("Moteur vocal LiveKit illisible");
        // A real library without the engine's entry points.
        QTest::newRow("another library") << QStringLiteral("/lib/x86_64-linux-gnu/libm.so.6")
                                         << QStringLiteral("la fonction livekit_ffi_initialize manque");
    }

    void brokenFilesFail()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        try {
            engine::EngineLibrary::load(path);
            QFAIL("loading succeeded");
        } catch (const Failure &failure) {
            QVERIFY2(failure.description().contains(expected), qPrintable(failure.description()));
            QVERIFY2(failure.description().contains(path), qPrintable(failure.description()));
        }
    }

    void theRealEngineLoads()
    {
        const QString path = qEnvironmentVariable("TWC_LIVEKIT_ENGINE");
        if (path.isEmpty())
            QSKIP("TWC_LIVEKIT_ENGINE is not set");
        const auto library = engine::EngineLibrary::load(path);
        QVERIFY(library);
        QCOMPARE(library->path(), QFileInfo(path).absoluteFilePath());
    }

    void facilityLoadsOnFirstUse()
    {
        const QString missing = m_dir.filePath(QStringLiteral("nowhere/liblivekit_ffi.so"));
        // Making the facility touches nothing: the launcher starts without an engine.
        const auto facility = makeLiveKitVoiceFacility(missing);
        QVERIFY(facility);
        try {
            twc::test::voice::await(facility->listDevices());
            QFAIL("listing devices succeeded without an engine");
        } catch (const Failure &failure) {
            QVERIFY2(failure.description().contains(QStringLiteral("introuvable")), qPrintable(failure.description()));
        }
        // Every use says so again (the file may have been installed meanwhile).
        QVERIFY_THROWS_EXCEPTION(Failure, facility->createRoomClient());
    }

    void environmentOverridesTheDefaultPath()
    {
        const QString missing = m_dir.filePath(QStringLiteral("override/liblivekit_ffi.so"));
        const QByteArray saved = qgetenv("TWC_LIVEKIT_ENGINE");
        qputenv("TWC_LIVEKIT_ENGINE", missing.toLocal8Bit());
        const auto facility = makeLiveKitVoiceFacility();
        try {
            facility->createRoomClient();
            QFAIL("a client was created without an engine");
        } catch (const Failure &failure) {
            QVERIFY2(failure.description().contains(missing), qPrintable(failure.description()));
        }
        qputenv("TWC_LIVEKIT_ENGINE", saved);
    }
};

QTEST_GUILESS_MAIN(TestEngineLoading)
#include "tst_engine_loading.moc"
