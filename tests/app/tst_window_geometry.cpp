// The window's saved geometry: its text form, what a hand-edited value may hold, and where
// a saved place goes when the screens have changed.

#include "app/window_geometry.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace twc::window_geometry;

class WindowGeometryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsWhatItWrites_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry"); // null: refused
        QTest::newRow("as written") << format(QRect(10, 20, 1000, 900)) << QRect(10, 20, 1000, 900);
        QTest::newRow("left of the first screen") << "-1200,40,900,700" << QRect(-1200, 40, 900, 700);
        QTest::newRow("spaces around numbers") << " 1, 2 ,800 , 600" << QRect(1, 2, 800, 600);
        QTest::newRow("too small to use") << "0,0,120,80" << QRect();
        QTest::newRow("three numbers") << "0,0,800" << QRect();
        QTest::newRow("not numbers") << "a,b,c,d" << QRect();
        QTest::newRow("empty") << "" << QRect();
    }
    void readsWhatItWrites()
    {
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        const std::optional<QRect> parsed = parse(text);
        QCOMPARE(parsed.value_or(QRect()), geometry);
    }

    void placesOnTheScreensThereAre_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("on the first screen") << QRect(100, 100, 1000, 900) << QRect(100, 100, 1000, 900);
        QTest::newRow("on the second screen") << QRect(2000, 100, 1000, 900) << QRect(2000, 100, 1000, 900);
        QTest::newRow("a screen that is gone: the size stays")
            << QRect(5000, 100, 1000, 900) << QRect(50, 60, 1000, 900);
        QTest::newRow("title bar above every screen") << QRect(100, -500, 1000, 900) << QRect(50, 60, 1000, 900);
        QTest::newRow("only a sliver of the title bar shows")
            << QRect(3800, 100, 1000, 900) << QRect(50, 60, 1000, 900);
    }
    void placesOnTheScreensThereAre()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, placed);
        // Two screens side by side, 1920 wide each.
        const QList<QRect> screens{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1920, 1040)};
        QCOMPARE(place(saved, screens, QRect(50, 60, 800, 600)), placed);
    }

    void readsTheSavedValueFromTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"other":1,"tarnwick.window_geometry":"30,40,1100,950","tarnwick.player_name":"ana"})");
        file.close();
        QCOMPARE(readSaved(path).value_or(QRect()), QRect(30, 40, 1100, 950));
        QVERIFY(!readSaved(dir.filePath(QStringLiteral("absent.json"))));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"tarnwick.window_geometry":12})");
        file.close();
        QVERIFY(!readSaved(path)); // a number is no geometry
    }

    // A size saved before the window's minimum grew comes back at least that large.
    void appliedSizeKeepsTheWindowsMinimum_data()
    {
        QTest::addColumn<QSize>("saved");
        QTest::addColumn<QSize>("applied");
        QTest::newRow("narrower than the minimum") << QSize(420, 700) << QSize(500, 700);
        QTest::newRow("lower than the minimum") << QSize(600, 310) << QSize(600, 350);
        QTest::newRow("both") << QSize(400, 300) << QSize(500, 350);
        QTest::newRow("larger: as saved") << QSize(700, 500) << QSize(700, 500);
    }
    void appliedSizeKeepsTheWindowsMinimum()
    {
        QFETCH(QSize, saved);
        QFETCH(QSize, applied);
        QWindow window;
        window.setMinimumSize(QSize(500, 350));
        const QPoint corner = QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(10, 10);
        apply(window, QRect(corner, saved));
        QCOMPARE(window.geometry(), QRect(corner, applied));
    }
};

QTEST_MAIN(WindowGeometryTest)
#include "tst_window_geometry.moc"
