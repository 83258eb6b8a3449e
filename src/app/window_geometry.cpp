#include "app/window_geometry.h"

#include "settings/local_settings.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace twc::window_geometry {

QString format(const QRect &geometry)
{
    return QStringLiteral("%1,%2,%3,%4").arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height());
}

std::optional<QRect> parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] < kMinimumWidth || values[3] < kMinimumHeight)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QRect place(const QRect &saved, const QList<QRect> &screens, const QRect &fallback)
{
    // The title bar must be reachable to move the window: its top band must show somewhere.
    const QRect titleBand(saved.x(), saved.y(), saved.width(), 40);
    for (const QRect &screen : screens) {
        const QRect seen = screen.intersected(titleBand);
        if (seen.width() >= 100 && seen.height() >= 20)
            return saved;
    }
    return QRect(fallback.topLeft(), saved.size());
}

std::optional<QRect> readSaved(const QString &settingsFile)
{
    QFile file(settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const nlohmann::ordered_json document = parseSettingsFile(file.readAll(), settingsFile);
        const auto found = document.find((kSettingsPrefix + settings_keys::windowGeometry).toStdString());
        if (found == document.end() || !found->is_string())
            return std::nullopt;
        return parse(QString::fromStdString(found->get<std::string>()));
    } catch (...) {
        return std::nullopt; // the restore reports an unreadable file
    }
}

void apply(QWindow &window, const QRect &saved)
{
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    // A size saved before the window's minimum grew would cut its texts.
    QRect wanted = saved;
    wanted.setSize(saved.size().expandedTo(window.minimumSize()));
    window.setGeometry(place(wanted, screens, window.geometry()));
}

} // namespace twc::window_geometry
