// The scene graph choice: who wins, when the probe runs, which renderers are software.

#include "app/scene_graph.h"

#include <QtTest>

using twc::SceneGraph;

class TstSceneGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<QString>("qtBackend");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<bool>("probeSaysSoftware");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("probed");

        const int dflt = int(SceneGraph::PlatformDefault), sw = int(SceneGraph::Software), gl = int(SceneGraph::OpenGL);
        QTest::newRow("Qt's variable beats ours") << "rhi" << "software" << true << dflt << false;
        QTest::newRow("Qt's variable beats the probe") << "software" << "" << false << dflt << false;
        QTest::newRow("forced software on a GPU") << "" << "software" << false << sw << false;
        QTest::newRow("forced opengl on llvmpipe") << "" << "OpenGL" << true << gl << false;
        QTest::newRow("forced value with spaces") << "" << " software\n" << false << sw << false;
        QTest::newRow("auto, software renderer") << "" << "auto" << true << sw << true;
        QTest::newRow("unset, software renderer") << "" << "" << true << sw << true;
        QTest::newRow("unset, GPU") << "" << "" << false << dflt << true;
        QTest::newRow("unknown value falls back to the probe") << "" << "vulkan" << true << sw << true;
    }

    void choice()
    {
        QFETCH(QString, qtBackend);
        QFETCH(QString, forced);
        QFETCH(bool, probeSaysSoftware);
        QFETCH(int, expected);
        QFETCH(bool, probed);

        if (QTest::currentDataTag() == QByteArray("unknown value falls back to the probe"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("TWC_SCENE_GRAPH"));
        int probes = 0;
        const twc::SceneGraphDecision decision = twc::decideSceneGraph(qtBackend, forced, [&] {
            ++probes;
            return twc::GraphicsProbe{probeSaysSoftware, QStringLiteral("probe")};
        });
        QCOMPARE(int(decision.graph), expected);
        // The probe may load a whole OpenGL driver: never when a variable already decided.
        QCOMPARE(probes, probed ? 1 : 0);
        QVERIFY(!decision.reason.isEmpty());
    }

    void renderer_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        // Strings as the drivers report them.
        QTest::newRow("Mesa llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("Mesa softpipe") << "softpipe" << true;
        QTest::newRow("Mesa classic swrast") << "Software Rasterizer" << true;
        QTest::newRow("Mesa lavapipe") << "lavapipe" << true;
        QTest::newRow("Windows WARP") << "Microsoft Basic Render Driver" << true;
        QTest::newRow("Windows OpenGL 1.1") << "GDI Generic" << true;
        QTest::newRow("SwiftShader") << "Google SwiftShader" << true;
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("AMD") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)" << false;
        QTest::newRow("NVIDIA") << "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2" << false;
        QTest::newRow("virgl") << "virgl (Intel(R) UHD Graphics 630)" << false;
        QTest::newRow("empty") << "" << false;
    }

    void renderer()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(twc::isSoftwareRenderer(renderer), software);
    }
};

QTEST_GUILESS_MAIN(TstSceneGraph)
#include "tst_scene_graph.moc"
