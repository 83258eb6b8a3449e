#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace twc {

// The content holder of one text field: its text and cursor, owned by the page state
// and shown by the field. The field redraws itself on textChanged, outside the page's
// repaint rule, so rebuilds never lose what the user typed or where the cursor stands.
class EditableText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the page state")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int cursorPosition READ cursorPosition WRITE setCursorPosition NOTIFY cursorPositionChanged)
public:
    explicit EditableText(QObject *parent = nullptr) : QObject(parent) {}

    QString text() const { return m_text; }
    // Setting the text from code puts the cursor at its end, as a text field does.
    void setText(const QString &text);
    int cursorPosition() const { return m_cursor; }
    void setCursorPosition(int position);

    // Ends the holder's life as a field model. The object itself stays valid, so an
    // operation still under way while the page goes away reads it without harm.
    void release();
    bool isReleased() const { return m_released; }

Q_SIGNALS:
    void textChanged();
    void cursorPositionChanged();
    void released();

private:
    QString m_text;
    int m_cursor = 0;
    bool m_released = false;
};

} // namespace twc
