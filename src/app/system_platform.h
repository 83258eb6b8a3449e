#pragma once

// The real platform behind the page state's interfaces.

#include "state/platform.h"

namespace twc {

class SystemFileSystem final : public FileSystem {
public:
    bool fileExistsBlocking(const QString &path) override;
    // Runs the test on a worker thread so that a slow disk or share never stalls the UI.
    QCoro::Task<bool> fileExists(QString path) override;
};

class SystemEnvironment final : public Environment {
public:
    std::optional<QString> variable(const QString &name) const override;
    QString executablePath() const override;
};

// Starts the game detached, without a shell, its standard streams on the null device. The
// handle watches that process through a descriptor of its own (a pidfd on Linux, a process
// handle on Windows), so a process id reused later is never taken for the game.
class DetachedProcessStarter final : public ProcessStarter {
public:
    QCoro::Task<std::shared_ptr<StartedProcess>> start(QString program, QStringList arguments,
                                                      QString workingFolder) override;
};

class SystemClipboard final : public Clipboard {
public:
    QCoro::Task<void> setText(QString text) override;
};

} // namespace twc
