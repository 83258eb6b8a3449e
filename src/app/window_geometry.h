#pragma once

// The window comes back where it was closed. The geometry is kept with the settings as
// "x,y,width,height"; a saved place that no screen shows any more keeps only its size.

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

class QWindow;

namespace twc::window_geometry {

QString format(const QRect &geometry);
// Nothing for a text that is not four integers or a size below the smallest usable window.
std::optional<QRect> parse(const QString &text);
// Where to put a saved geometry given the screens' available areas: as saved when at
// least a corner band of its title bar lies on a screen, else the saved size at `fallback`'s place.
QRect place(const QRect &saved, const QList<QRect> &screens, const QRect &fallback);

inline constexpr int kMinimumWidth = 400;
inline constexpr int kMinimumHeight = 300;

// The saved geometry from the settings file at `settingsFile`, read at once (the window is
// placed before its first frame); nothing when absent or unreadable.
std::optional<QRect> readSaved(const QString &settingsFile);
void apply(QWindow &window, const QRect &saved);

} // namespace twc::window_geometry
