// Test helper: opens the settings file given as its argument and rewrites it as fast as it
// can, forever, until it is killed. Prints "ready" once the file has been read. Exits with 3
// when the file it starts from cannot be read.
//
// luanti_path holds "<generation>:<length>:<length times one letter>" so that a reader can
// tell a whole value from a cut one; player_name holds the generation.

#include "settings/local_settings.h"
#include "state/failure.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace twc;

namespace {

QCoro::Task<> saveForever(LocalSettings &settings)
{
    try {
        co_await settings.obtain();
    } catch (...) {
        std::fprintf(stderr, "%s\n", describeCurrentException().toUtf8().constData());
        QCoreApplication::exit(3);
        co_return;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (quint64 generation = 1;; ++generation) {
        const qsizetype length = 1000 + qsizetype(generation % 7) * 60000;
        const QString body(length, QChar(u'a' + int(generation % 26)));
        co_await settings.writeText(settings_keys::luantiPath,
                                    QStringLiteral("%1:%2:").arg(generation).arg(length) + body);
        co_await settings.writeText(settings_keys::playerName, QString::number(generation));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    LocalSettings settings(QString::fromLocal8Bit(argv[1]), nullptr);
    QTimer::singleShot(0, &app, [&settings] { saveForever(settings); });
    return app.exec();
}
