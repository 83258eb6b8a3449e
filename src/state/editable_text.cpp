#include "state/editable_text.h"

namespace twc {

void EditableText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    setCursorPosition(int(m_text.size()));
}

void EditableText::setCursorPosition(int position)
{
    position = std::clamp(position, 0, int(m_text.size()));
    if (position == m_cursor)
        return;
    m_cursor = position;
    Q_EMIT cursorPositionChanged();
}

void EditableText::release()
{
    if (m_released)
        return;
    m_released = true;
    Q_EMIT released();
}

} // namespace twc
