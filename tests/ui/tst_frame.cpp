// The real window, loaded offscreen: the frame around the cards.

#include "support/page_state_access.h"
#include "support/qml_window.h"
#include "support/screen_only_page.h"

#include "page/launcher_home_page_state.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <functional>


using namespace twc;

class FrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusLineShowsReadyRightAfterStart()
    {
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s);
        QCOMPARE(w.item(QStringLiteral("statusLine"))->property("text").toString(), QStringLiteral("Prêt."));
        QCOMPARE(w.window()->title(), QStringLiteral("Tarnwick Dudevod"));
        w.savePng(QStringLiteral("frame-start"));
    }

    void columnWidthFollowsTheWindow_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<qreal>("columnWidth");
        QTest::newRow("wide window: 920 and centred") << 1400 << 920.0;
        QTest::newRow("narrow window: full width") << 700 << 700.0;
        QTest::newRow("exactly 920") << 920 << 920.0;
    }

    void columnWidthFollowsTheWindow()
    {
        QFETCH(int, windowWidth);
        QFETCH(qreal, columnWidth);
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s, QSize(windowWidth, 900));
        QQuickItem *column = w.item(QStringLiteral("bodyColumn"));
        QQuickItem *scroller = w.item(QStringLiteral("scroller"));
        QCOMPARE(scroller->width(), qreal(windowWidth));
        QCOMPARE(column->width(), columnWidth);
        const qreal left = column->x();
        const qreal right = scroller->width() - column->x() - column->width();
        QCOMPARE(left, right);
        // Cards fill the column inside its padding of 20.
        QQuickItem *card = w.item(QStringLiteral("eventCard"));
        QCOMPARE(card->width(), columnWidth - 40);
        QCOMPARE(card->mapToItem(column, QPointF(0, 0)), QPointF(20, 20));
    }

    void multiLineStatusShowsEveryLineInTheFooter()
    {
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s, QSize(1000, 600));
        QStringList lines;
        for (int i = 1; i <= 30; ++i)
            lines << QStringLiteral("ligne %1").arg(i);
        PageStateTestAccess::setStatus(s, lines.join(QLatin1Char('\n')));
        s.requestRepaint();
        w.settle();
        QQuickItem *status = w.item(QStringLiteral("statusLine"));
        QCOMPARE(status->property("lineCount").toInt(), 30);
        QCOMPARE(status->property("font").value<QFont>().weight(), QFont::DemiBold);
        // The footer takes at most 40 % of the window; the rest of the text scrolls inside it.
        QQuickItem *footer = w.item(QStringLiteral("statusBar"));
        QVERIFY2(footer->height() <= 0.4 * 600 + 1, qPrintable(QString::number(footer->height())));
        QQuickItem *inner = w.item(QStringLiteral("statusScroller"));
        const qreal contentHeight = inner->property("contentHeight").toReal();
        QVERIFY2(contentHeight > inner->height(), qPrintable(QString::number(contentHeight)));
        inner->setProperty("contentY", contentHeight - inner->height());
        w.settle();
        const QPointF bottomOfStatus = status->mapToItem(inner, QPointF(0, status->height()));
        QVERIFY(bottomOfStatus.y() <= inner->height());
        w.savePng(QStringLiteral("frame-long-status"));
    }

    // Wherever the page is scrolled, the status line is on screen, below the cards' area.
    void statusLineStaysInViewAtEveryScrollPosition()
    {
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s, QSize(1000, 500));
        PageStateTestAccess::setStatus(s, QStringLiteral("Connexion préparée : 127.0.0.1:30000. Tu peux lancer Luanti."));
        s.requestRepaint();
        w.settle();
        QQuickItem *scroller = w.item(QStringLiteral("scroller"));
        QQuickItem *status = w.item(QStringLiteral("statusLine"));
        const qreal contentHeight = scroller->property("contentHeight").toReal();
        QVERIFY2(contentHeight > scroller->height(), "the page must be taller than the window here");
        const qreal scrollerBottom = scroller->mapToScene(QPointF(0, scroller->height())).y();
        for (qreal y : {0.0, (contentHeight - scroller->height()) / 2, contentHeight - scroller->height()}) {
            scroller->setProperty("contentY", y);
            w.settle();
            const QRectF area = status->mapRectToScene(QRectF(0, 0, status->width(), status->height()));
            QVERIFY2(area.top() >= scrollerBottom && area.bottom() <= 500,
                     qPrintable(QStringLiteral("at %1: %2..%3").arg(y).arg(area.top()).arg(area.bottom())));
            QVERIFY(status->isVisible());
        }
    }

    void failuresShowInTheErrorColourWithAnIcon_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("failure");
        QTest::newRow("Erreur at the start") << QStringLiteral("Erreur bootstrap : HTTP 403") << true;
        QTest::newRow("introuvable") << QStringLiteral("Luanti introuvable : /opt/luanti/bin/luanti") << true;
        QTest::newRow("indisponible") << QStringLiteral("Audio du système indisponible : voix en attente.") << true;
        QTest::newRow("indisponible on a later line")
            << QStringLiteral("LiveKit token OK.\nVoix indisponible : moteur voix indisponible") << true;
        QTest::newRow("the presence error") << QStringLiteral("Voice presence erreur : HTTP 500") << true;
        QTest::newRow("ready") << QStringLiteral("Prêt.") << false;
        QTest::newRow("prepared") << QStringLiteral("Connexion préparée : 127.0.0.1:30000. Tu peux lancer Luanti.") << false;
        QTest::newRow("copied") << QStringLiteral("Login Luanti copié : erreur") << false;
        QTest::newRow("a word that only contains the pattern") << QStringLiteral("Salon disponible.") << false;
    }

    void failuresShowInTheErrorColourWithAnIcon()
    {
        QFETCH(QString, text);
        QFETCH(bool, failure);
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s);
        PageStateTestAccess::setStatus(s, text);
        s.requestRepaint();
        w.settle();
        QQuickItem *status = w.item(QStringLiteral("statusLine"));
        QCOMPARE(status->property("text").toString(), text);
        QCOMPARE(w.item(QStringLiteral("statusIcon"))->isVisible(), failure);
        // The icon is drawn in the theme's error colour; a failure's text is too.
        const QColor error = w.item(QStringLiteral("statusIcon"))->property("color").value<QColor>();
        QCOMPARE(status->property("color").value<QColor>() == error, failure);
        if (QByteArray(QTest::currentDataTag()) == "introuvable")
            w.savePng(QStringLiteral("frame-failure-status"));
    }

    void cardsInTheirOrder()
    {
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s);
        qreal lastY = -1;
        for (const char *name : {"eventCard", "identityCard", "gameConnectionCard", "voiceCard"}) {
            QQuickItem *item = w.item(QString::fromLatin1(name));
            const qreal y = item->mapToItem(w.item(QStringLiteral("bodyColumn")), QPointF(0, 0)).y();
            QVERIFY2(y > lastY, name);
            lastY = y;
        }
        // The gap between two cards is 14.
        QQuickItem *event = w.item(QStringLiteral("eventCard"));
        QQuickItem *identity = w.item(QStringLiteral("identityCard"));
        QCOMPARE(identity->y() - (event->y() + event->height()), 14.0);
    }

    // At its narrowest the window still shows every text whole: the application bar's title
    // beside its button, the port beside the server's address, every label and button.
    void everyTextWholeAtEveryWidth_data()
    {
        QTest::addColumn<int>("width"); // 0: the window's minimum
        QTest::addColumn<QString>("port");
        QTest::newRow("narrowest, usual port") << 0 << QStringLiteral("30000");
        QTest::newRow("narrowest, widest port") << 0 << QStringLiteral("65535");
        QTest::newRow("default width") << 1000 << QStringLiteral("65535");
    }

    void everyTextWholeAtEveryWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, port);
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s);
        const int narrowest = w.window()->minimumWidth();
        // The width a participant saw the title over the button at is too narrow.
        QVERIFY2(narrowest > 420 && narrowest < 1000, qPrintable(QString::number(narrowest)));
        if (width == 0)
            width = narrowest;
        w.window()->resize(width, 900);
        s.game()->hostField()->setText(QStringLiteral("events.example.org"));
        s.game()->portField()->setText(port);
        w.settle();
        QCOMPARE(w.window()->width(), width);

        auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        const QRectF title = sceneRect(w.item(QStringLiteral("appBarTitle")));
        const QRectF button = sceneRect(w.item(QStringLiteral("copyDiagnosticsButton")));
        QVERIFY2(!title.intersects(button) && title.right() < button.left(),
                 qPrintable(QStringLiteral("title ends at %1, button starts at %2").arg(title.right()).arg(button.left())));
        QVERIFY(button.right() <= width);

        // The port's input shows its text from the first digit to the cursor after the last.
        QQuickItem *portField = w.item(QStringLiteral("portField"));
        QQuickItem *portInput = test::findItem(portField, QStringLiteral("input"));
        QVERIFY(portInput);
        QCOMPARE(portInput->property("text").toString(), port);
        const QRectF cursor = portInput->property("cursorRectangle").toRectF();
        QVERIFY2(cursor.right() <= portInput->width() && portInput->property("contentWidth").toReal() <= portInput->width(),
                 qPrintable(QStringLiteral("port input %1 wide, text %2, cursor at %3")
                                .arg(portInput->width())
                                .arg(portInput->property("contentWidth").toReal())
                                .arg(cursor.right())));
        // The address keeps the larger part of its row: three quarters where there is room.
        QQuickItem *hostField = w.item(QStringLiteral("hostField"));
        const qreal quarter = (hostField->width() + portField->width()) / 4;
        QVERIFY2(hostField->width() > portField->width() && portField->width() >= quarter - 1,
                 qPrintable(QStringLiteral("address %1, port %2").arg(hostField->width()).arg(portField->width())));
        if (width == 1000)
            QVERIFY2(qAbs(portField->width() - quarter) <= 1, qPrintable(QString::number(portField->width())));

        // No label or button text is cut short.
        QStringList cut;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->property("truncated").toBool())
                cut << item->property("text").toString();
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(w.window()->contentItem());
        w.savePng(QStringLiteral("frame-width-") + QString::fromLatin1(QTest::currentDataTag()).replace(QStringLiteral(", "), QStringLiteral("-")).replace(' ', '-'));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
    }
};

QTEST_MAIN(FrameTest)
#include "tst_frame.moc"
