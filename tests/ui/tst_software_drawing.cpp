// The window drawn by Qt Quick's software scene graph, as on a machine without a GPU:
// what Material draws through a shadow effect must still be on screen.

#include "support/page_state_access.h"
#include "support/qml_window.h"
#include "support/screen_only_page.h"

#include "page/launcher_home_page_state.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QSGRendererInterface>
#include <QTest>

using namespace twc;

namespace {

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
}

// A plain fill is drawn exactly; a few steps of rounding at most.
bool same(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 6;
}

QRect inImage(const QQuickItem *item, const QImage &image)
{
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const qreal ratio = image.devicePixelRatio();
    return QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect().intersected(image.rect());
}

} // namespace

class SoftwareDrawingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchShowsItsHandle_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }

    void switchShowsItsHandle()
    {
        QFETCH(bool, on);
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s, QSize(1000, 2400)); // every card in view
        QCOMPARE(w.window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        PageStateTestAccess::setAutoConnectVoice(s, on);
        s.voice()->requestRepaint();
        w.settle(400); // the handle slides

        QQuickItem *control = w.item(QStringLiteral("switch"));
        QCOMPARE(control->property("checked").toBool(), on);
        auto *indicator = control->property("indicator").value<QQuickItem *>();
        auto *handle = indicator->property("handle").value<QQuickItem *>();
        QVERIFY(handle);
        const QImage image = w.window()->grabWindow();
        const qreal ratio = image.devicePixelRatio();
        const QPointF centre = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)) * ratio;
        const QPointF edge = handle->mapToScene(QPointF(handle->width() / 2, 0)) * ratio;
        const QColor drawn = image.pixelColor(centre.toPoint());
        const QColor expected = handle->property("color").value<QColor>();
        if (!near(drawn, expected))
            w.savePng(QStringLiteral("software-switch-") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(near(drawn, expected), qPrintable(QStringLiteral("handle %1, drawn %2").arg(expected.name(), drawn.name())));
        // An edge sets the handle off from the card, whatever their colours.
        const QPoint top(int(edge.x()), int(edge.y())); // the first row of the handle
        QVERIFY2(!near(image.pixelColor(top), expected), "the handle has no edge");
    }

    // An open device list covers what lies below it: its background is drawn, its edge set
    // off by a shadow, and nothing of the field or the controls shows through its entries.
    void openListHidesWhatLiesBelow_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("microphones") << QStringLiteral("inputList");
        QTest::newRow("speakers") << QStringLiteral("outputList");
    }

    void openListHidesWhatLiesBelow()
    {
        QFETCH(QString, list);
        LauncherHomePageState s(test::screenOnlyDependencies());
        test::QmlWindow w(&s, QSize(1000, 2400)); // every card in view
        QCOMPARE(w.window()->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
        const QList<AudioDevice> inputs{{"m1", "Micro A", "audioinput"}, {"m2", "Micro B", "audioinput"},
                                        {"m3", "Micro C", "audioinput"}};
        const QList<AudioDevice> outputs{{"o1", "Casque", "audiooutput"}, {"o2", "Enceintes", "audiooutput"},
                                         {"o3", "HDMI", "audiooutput"}};
        PageStateTestAccess::setDevices(s, inputs, outputs, QStringLiteral("m1"), QStringLiteral("o1"));
        w.settle();

        QQuickItem *combo = w.item(list)->findChild<QQuickItem *>(QStringLiteral("comboBox"));
        QVERIFY(combo);
        const QImage closed = w.window()->grabWindow();
        auto *popup = combo->property("popup").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(popup, "open"));
        w.settle(500); // the list grows and fades in
        QVERIFY(popup->property("opened").toBool());
        const QImage open = w.window()->grabWindow();
        w.savePng(QStringLiteral("software-list-") + QString::fromLatin1(QTest::currentDataTag()));

        auto *background = popup->property("background").value<QQuickItem *>();
        auto *entries = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(background && entries);
        QCOMPARE(entries->property("count").toInt(), 3);
        const QColor fill = background->property("color").value<QColor>();
        const QRect area = inImage(background, open);
        QVERIFY2(area.height() > 0 && area.top() < inImage(combo, open).center().y(),
                 "the open list lies over its field");

        for (int row = 0; row < 3; ++row) {
            QQuickItem *entry = nullptr;
            QVERIFY(QMetaObject::invokeMethod(entries, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, row)));
            QVERIFY(entry);
            // The right half of each entry holds no text: only the list's own colours.
            const QRect band = inImage(entry, open);
            const QColor first = open.pixelColor(band.center().x(), band.center().y());
            // The current entry is highlighted over the background; the others show it bare.
            QVERIFY2(row == 0 || same(first, fill), qPrintable(QStringLiteral("entry %1: %2 where the list is %3")
                                                                   .arg(row).arg(first.name(), fill.name())));
            for (int y = band.top() + 2; y <= band.bottom() - 2; ++y) {
                for (int x = band.center().x(); x <= band.right() - 4; ++x) {
                    const QColor drawn = open.pixelColor(x, y);
                    QVERIFY2(same(drawn, first), qPrintable(QStringLiteral("entry %1 at (%2, %3): %4 shows through")
                                                                .arg(row).arg(x).arg(y).arg(drawn.name())));
                }
            }
        }

        // Below the list's bottom edge the shadow darkens what was there.
        const QPoint under(area.center().x(), area.bottom() + 2);
        const int darkening = closed.pixelColor(under).lightness() - open.pixelColor(under).lightness();
        QVERIFY2(darkening >= 20, qPrintable(QStringLiteral("darkened by %1").arg(darkening)));
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    SoftwareDrawingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_software_drawing.moc"
