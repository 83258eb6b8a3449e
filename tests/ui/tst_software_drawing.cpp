// The window drawn by Qt Quick's software scene graph, as on a machine without a GPU:
// what Material draws through a shadow effect must still be on screen.

#include "support/page_state_access.h"
#include "support/qml_window.h"
#include "support/screen_only_page.h"

#include "state/launcher_home_page_state.h"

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
        s.requestRepaint();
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
};

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    SoftwareDrawingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_software_drawing.moc"
