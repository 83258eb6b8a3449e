#pragma once

// The small interfaces through which the page state and the parts it owns speak. A part
// holds only what it needs of these, never the page itself.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace twc {

// What the page offers its parts: the status line at the foot of the window, the save of
// every setting, and tasks nobody waits for.
class PageServices {
public:
    virtual QString statusMessage() const = 0;
    // Puts text in the status line, shown at the page's next repaint.
    virtual void showStatus(const QString &text) = 0;
    // Saves every setting in one go; throws when the settings file cannot be read.
    virtual QCoro::Task<> saveSettings() = 0;
    // Completes once the start-up restore under way has put the saved values in place (at
    // once when none is): a value written before would be lost to the restore.
    virtual QCoro::Task<> restoreDone() = 0;
    // Runs a task to its end without anyone waiting; a failure goes to the debug console.
    // The page outlives it.
    virtual void startDetached(QCoro::Task<> task, const QString &what) = 0;

protected:
    ~PageServices() = default;
};

// What voice reads of the event session.
class SessionFacts {
public:
    // The token presence checks and media tokens speak with: the one the last successful
    // preparation accepted, else the restored one, else the token field as typed (trimmed).
    virtual QString sessionToken() const = 0;
    // The prepared event's id; unset before a preparation names one.
    virtual std::optional<qint64> eventId() const = 0;

protected:
    ~SessionFacts() = default;
};

// What voice reads of the game.
class GameFacts {
public:
    // The login field's text, trimmed: the player name the backend knows.
    virtual QString login() const = 0;
    // The game this launcher started has ended (a game started elsewhere is never known to).
    virtual bool gameEnded() const = 0;

protected:
    ~GameFacts() = default;
};

// What follows a game launch beside the game itself; the voice side of the page does it.
class GameLaunchFollower {
public:
    // The game has started, before the launch is shown: the player's own microphone
    // choice applies again.
    virtual QCoro::Task<> gameStarted() = 0;
    // Right after the launch is shown, before any suspension: the presence is awaited and,
    // with automatic voice, checked now and then every 2 s.
    virtual QCoro::Task<> followStartedGame() = 0;

protected:
    ~GameLaunchFollower() = default;
};

} // namespace twc
