// Loading the engine file: a missing or broken file is a voice failure with a text the
// voice card can show, found only when voice is first used.

#include "state/failure.h"
#include "voice/engine/engine_library.h"
#include "support/voice/voice_stack.h"
#include "voice/engine/livekit_voice_facility.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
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

    // The test program's run path is $ORIGIN/engine_run_path, as the installed launcher's
    // names its private library folder: a file there is found when none is beside the
    // program. The folder exists from the build on, as the package's does: the loader
    // drops a run path none of whose folders exist at start.
    void locateLooksBesideThenOnTheRunPath_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("onRunPath");
        QTest::addColumn<QString>("expectedFolder");
        const QString programFolder = m_dir.filePath(QStringLiteral("bin"));
        const QString runPath = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/engine_run_path"));
        QTest::newRow("beside the program wins") << true << true << programFolder;
        QTest::newRow("only on the run path") << false << true << runPath;
        QTest::newRow("nowhere: beside, for the message") << false << false << programFolder;
    }

    void locateLooksBesideThenOnTheRunPath()
    {
        QFETCH(bool, beside);
        QFETCH(bool, onRunPath);
        QFETCH(QString, expectedFolder);
        const QString name = engine::EngineLibrary::fileName();
        QDir programFolder(m_dir.filePath(QStringLiteral("bin")));
        const QDir runPath(QCoreApplication::applicationDirPath() + QStringLiteral("/engine_run_path"));
        QVERIFY2(runPath.exists(), "the build makes the run path's folder");
        QFile besideFile(programFolder.filePath(name));
        QFile runPathFile(runPath.filePath(name));
        besideFile.remove();
        runPathFile.remove();
        QVERIFY(programFolder.mkpath(QStringLiteral(".")));
        if (beside)
            QVERIFY(besideFile.open(QIODevice::WriteOnly));
        if (onRunPath)
            QVERIFY(runPathFile.open(QIODevice::WriteOnly));
        const QString found = engine::EngineLibrary::locate(programFolder.path());
        runPathFile.remove();
        QCOMPARE(found, QDir(expectedFolder).filePath(name));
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
