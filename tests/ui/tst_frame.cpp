// The real window, loaded offscreen: the frame around the cards.

#include "support/page_state_access.h"
#include "support/qml_window.h"

#include "state/launcher_home_page_state.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>


using namespace twc;

namespace {

PageDependencies bareDependencies()
{
    PageDependencies deps;
    deps.defaultLuantiHost = QStringLiteral("jeu.example");
    deps.backendBaseUrl = QStringLiteral("https://api.example");
    return deps;
}

} // namespace

class FrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusLineShowsReadyRightAfterStart()
    {
        LauncherHomePageState s(bareDependencies());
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
        LauncherHomePageState s(bareDependencies());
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

    void multiLineStatusShowsEveryLineAndThePageScrolls()
    {
        LauncherHomePageState s(bareDependencies());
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
        QQuickItem *scroller = w.item(QStringLiteral("scroller"));
        const qreal contentHeight = scroller->property("contentHeight").toReal();
        QVERIFY2(contentHeight > scroller->height(), qPrintable(QString::number(contentHeight)));
        // Scroll to the end: the last line of the status comes into view.
        scroller->setProperty("contentY", contentHeight - scroller->height());
        w.settle();
        const QPointF bottomOfStatus = status->mapToItem(scroller, QPointF(0, status->height()));
        QVERIFY(bottomOfStatus.y() <= scroller->height());
        w.savePng(QStringLiteral("frame-long-status"));
    }

    void cardsInTheirOrder()
    {
        LauncherHomePageState s(bareDependencies());
        test::QmlWindow w(&s);
        qreal lastY = -1;
        for (const char *name : {"eventCard", "identityCard", "gameConnectionCard", "voiceCard", "statusLine"}) {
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
};

QTEST_MAIN(FrameTest)
#include "tst_frame.moc"
