// Where the settings file lives: the cleaning of folder names and the composition of the
// path, on any platform.

#include "settings/local_settings.h"
#include "settings/settings_location.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace twc;
using settings_location::cleanFolderName;

class SettingsLocationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleansFolderNames_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("cleaned"); // empty: the name counts as missing

        const QString emoji = QStringLiteral("\U0001F3AE");
        QTest::newRow("plain") << "Tarnwick" << "Tarnwick";
        QTest::newRow("non-ASCII kept") << "Société Générale" << "Société Générale";
        QTest::newRow("nine forbidden characters") << "a<b>c:d\"e/f\\g|h?i*j" << "a_b_c_d_e_f_g_h_i_j";
        QTest::newRow("only forbidden characters") << "???" << "___";
        QTest::newRow("slashes cannot climb") << "../../etc" << ".._.._etc";
        QTest::newRow("trailing white space") << "Tarnwick \t " << "Tarnwick";
        QTest::newRow("leading white space kept") << "  Tarnwick" << "  Tarnwick";
        QTest::newRow("trailing full stops") << "Tarnwick Inc..." << "Tarnwick Inc";
        QTest::newRow("white space goes before full stops") << "Tarnwick. . " << "Tarnwick. ";
        QTest::newRow("inner full stops kept") << "Tarnwick.fr" << "Tarnwick.fr";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only white space") << " \t " << "";
        QTest::newRow("current folder") << "." << "";
        QTest::newRow("parent folder") << ".." << "";
        QTest::newRow("cut to 255") << QString(300, u'a') << QString(255, u'a');
        QTest::newRow("exactly 255") << QString(255, u'b') << QString(255, u'b');
        QTest::newRow("no half character at the cut") << QString(254, u'a') + emoji + "z"
                                                       << QString(254, u'a');
        QTest::newRow("whole character at the cut") << QString(253, u'a') + emoji + "z"
                                                    << QString(253, u'a') + emoji;
    }

    void cleansFolderNames()
    {
        QFETCH(QString, raw);
        QFETCH(QString, cleaned);
        const std::optional<QString> result = cleanFolderName(raw);
        if (cleaned.isEmpty()) {
            QVERIFY2(!result, qPrintable(QStringLiteral("kept as «%1»").arg(result.value_or(QString()))));
        } else {
            QVERIFY(result);
            QCOMPARE(*result, cleaned);
        }
    }

    void composesThePath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("path");

        QTest::newRow("both names") << "/home/ana/.config" << "Tarnwick" << "Tarnwick Dudevod" << "tarnwick-dudevod"
                                    << "/home/ana/.config/Tarnwick/Tarnwick Dudevod/settings.json";
        QTest::newRow("names cleaned") << "/b" << "Tarnwick, Inc." << "Dudevod: Edition?" << "x"
                                       << "/b/Tarnwick, Inc/Dudevod_ Edition_/settings.json";
        QTest::newRow("missing company drops its level") << "/b" << "" << "Tarnwick Dudevod" << "x"
                                                         << "/b/Tarnwick Dudevod/settings.json";
        QTest::newRow("company cleaned away") << "/b" << "... " << "Tarnwick Dudevod" << "x"
                                              << "/b/Tarnwick Dudevod/settings.json";
        QTest::newRow("missing product takes the executable's name") << "/b" << "Tarnwick" << "" << "tarnwick-dudevod"
                                                                     << "/b/Tarnwick/tarnwick-dudevod/settings.json";
        QTest::newRow("product cleaned away") << "/b" << "Tarnwick" << "..." << "launcher"
                                              << "/b/Tarnwick/launcher/settings.json";
        QTest::newRow("nothing but the executable") << "/b" << "" << "" << "launcher"
                                                    << "/b/launcher/settings.json";
        QTest::newRow("base with trailing slash") << "/b/" << "T" << "P" << "x" << "/b/T/P/settings.json";
        QTest::newRow("forbidden characters cannot leave the base") << "/b" << "../.." << "../x" << "y"
                                                                    << "/b/.._/.._x/settings.json";
    }

    void composesThePath()
    {
        QFETCH(QString, base);
        QFETCH(QString, company);
        QFETCH(QString, product);
        QFETCH(QString, executable);
        QFETCH(QString, path);
        QCOMPARE(settings_location::settingsFilePath(base, company, product, executable), path);
    }

    void findsTheXdgConfigFolder_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("set") << "/srv/ana/cfg" << "/srv/ana/cfg";
        QTest::newRow("unset") << "" << "/home/ana/.config";
        QTest::newRow("relative is ignored") << "cfg" << "/home/ana/.config";
    }

    void findsTheXdgConfigFolder()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, folder);
        QCOMPARE(settings_location::xdgConfigFolder(xdgConfigHome, QStringLiteral("/home/ana")), folder);
    }

#ifndef Q_OS_WIN
    // The real lookup, driven by the environment, with the build-time names.
    void defaultPathFollowsTheEnvironment()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
        const QString tail = QStringLiteral(TWC_COMPANY_NAME "/" TWC_PRODUCT_NAME "/") + kSettingsFileName;

        qputenv("HOME", home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        const QString withoutXdg = LocalSettings::defaultFilePath();
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("xdg")).toUtf8());
        const QString withXdg = LocalSettings::defaultFilePath();

        qputenv("HOME", oldHome);
        if (oldXdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldXdg);

        QCOMPARE(withoutXdg, home.filePath(QStringLiteral(".config/") + tail));
        QCOMPARE(withXdg, home.filePath(QStringLiteral("xdg/") + tail));
        // Only a write creates folders.
        QVERIFY(!QDir(home.filePath(QStringLiteral(".config"))).exists());
    }
#endif
};

QTEST_GUILESS_MAIN(SettingsLocationTest)
#include "tst_settings_location.moc"
