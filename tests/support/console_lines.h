#pragma once

// Lines the program writes on the debug console, from any thread (the engine's log
// records come from its own), kept from construction to destruction.

#include "state/debug_console.h"

#include <QStringList>

#include <mutex>

namespace twc::test {

class ConsoleLines {
public:
    ConsoleLines()
    {
        debug::setSink([this](const QString &text) {
            std::lock_guard lock(m_mutex);
            m_lines << text;
        });
    }
    ~ConsoleLines() { debug::setSink(nullptr); }
    ConsoleLines(const ConsoleLines &) = delete;
    ConsoleLines &operator=(const ConsoleLines &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    QStringList matching(const QString &part) const { return lines().filter(part); }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace twc::test
