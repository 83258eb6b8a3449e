#pragma once

// Names the control that holds the keyboard focus in the real window, by objectName:
// "loginField" for the login input, "loginField/trailingButton" for its copy button,
// "inputList/comboBox" for a device list.

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace twc::test {

// Parts of a control that carry generic names; the control is named by an ancestor.
inline bool isControlPart(const QString &name)
{
    static const QStringList parts = {QStringLiteral("input"), QStringLiteral("trailingButton"),
                                      QStringLiteral("comboBox"), QStringLiteral("switch")};
    return parts.contains(name);
}

inline QString describeFocus(QQuickItem *item)
{
    QString part;
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        const QString name = i->objectName();
        if (name.isEmpty())
            continue;
        if (isControlPart(name) && part.isEmpty()) {
            part = name;
            continue;
        }
        return (part.isEmpty() || part == QLatin1String("input")) ? name : name + QLatin1Char('/') + part;
    }
    return QStringLiteral("?");
}

inline QString focusedControl(QQuickWindow *window)
{
    QQuickItem *item = window->activeFocusItem();
    return item ? describeFocus(item) : QString();
}

// The named control around `item` (the field around its input, the list around its box).
inline QQuickItem *namedControl(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem())
        if (!i->objectName().isEmpty() && !isControlPart(i->objectName()))
            return i;
    return item;
}

} // namespace twc::test
