#pragma once

// What the key tests share: keys sent with xdotool (XTEST, as a real keyboard reaches the
// X server) and another X client's window holding the focus, which reports the key events
// it gets (xev), to prove nothing took them from it.

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QThread>

namespace twc::test {

inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

class FocusedWindow {
public:
    // Opens the window and gives it the focus; false (with the reason) when it cannot.
    bool open(QString *why)
    {
        m_xev.setProcessChannelMode(QProcess::MergedChannels);
        m_xev.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-event"),
                                               QStringLiteral("keyboard")});
        if (!m_xev.waitForStarted(5000)) {
            *why = QStringLiteral("xev did not start: ") + m_xev.errorString();
            return false;
        }
        static const QRegularExpression outer(QStringLiteral("Outer window is (0x[0-9a-f]+)"));
        QRegularExpressionMatch found;
        for (int i = 0; i < 100 && !found.hasMatch(); ++i) {
            m_xev.waitForReadyRead(100);
            m_output += QString::fromLocal8Bit(m_xev.readAll());
            found = outer.match(m_output);
        }
        if (!found.hasMatch()) {
            *why = QStringLiteral("xev named no window: ") + m_output;
            return false;
        }
        m_window = found.captured(1);
        // xev names its window before the server has mapped it, and a window not yet mapped
        // refuses the focus: on a busy machine that takes a moment.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window}))
                return true;
            QThread::msleep(100);
        }
        *why = QStringLiteral("the window did not take the focus");
        return false;
    }

    ~FocusedWindow()
    {
        m_xev.kill();
        m_xev.waitForFinished(2000);
    }

    // What the window got so far, as xev prints it.
    QString output()
    {
        m_xev.waitForReadyRead(50);
        m_output += QString::fromLocal8Bit(m_xev.readAll());
        return m_output;
    }

    // Whether the window got that event (KeyPress or KeyRelease) of that keysym name.
    bool got(const QString &event, const QString &keysym)
    {
        const QRegularExpression line(event + QStringLiteral(" event,[^\\n]*\\n[^\\n]*\\n[^\\n]*keysym 0x[0-9a-f]+, ")
                                      + QRegularExpression::escape(keysym) + QStringLiteral("\\)"));
        for (int i = 0; i < 40; ++i) {
            if (line.match(output()).hasMatch())
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    QString window() const { return m_window; }

private:
    QProcess m_xev;
    QString m_output;
    QString m_window;
};

} // namespace twc::test
