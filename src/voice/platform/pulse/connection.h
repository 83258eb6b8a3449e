#pragma once

// PulseAudio (and PipeWire's PulseAudio service) through its asynchronous interface, on a
// threaded main loop of our own. Linux only.
//
// Recording goes through here rather than the simple interface: a read of the simple
// interface can keep one of the server's memory blocks in use between two reads, and when
// the server goes away at that moment the library's own thread waits for that block while
// holding the lock the next read needs: the reader and whoever joins it hang for good.
// Here every block is copied and given back within the callback that received it.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace twc::pulse {

// One connection to the server, ready once constructed; the loop's thread stops and the
// connection closes on destruction.
class Connection {
public:
    // Throws twc::AudioUnavailable, with the server's own text, when no server answers
    // within a few seconds. threadName (at most 15 bytes kept) names the loop's thread, so
    // that a profile tells our loops apart.
    Connection(const char *clientName, const char *threadName);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    // The server's last error, for messages.
    QString error() const;

    // Called once, on the loop's thread with the lock held, when the server goes away.
    // Set or cleared with the lock held (or before anything runs).
    void setLost(std::function<void(const QString &description)> lost) { m_lost = std::move(lost); }

    // The loop's lock for the caller's scope.
    class Lock {
    public:
        explicit Lock(const Connection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // With the lock held: waits until the operation ends, or the connection does.
    void waitFor(pa_operation *operation) const;
    // With the lock held: waits until done() or the deadline, waking at each signal of the
    // loop. False at the deadline.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs) const;
    // From a callback on the loop's thread: wakes whoever waits.
    void signal() const;

private:
    static void onState(pa_context *context, void *self);
    void close();

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    std::function<void(const QString &)> m_lost;
    bool m_lostTold = false;
};

// Cuts audio that comes in pieces of any size into frames of a fixed size, in order,
// holding back the rest of a frame until the next piece completes it.
class FrameSplitter {
public:
    using Frames = std::function<void(qint16 *samples, int count)>;

    explicit FrameSplitter(int frameSamples);
    // Calls frames once per frame completed by these samples.
    void take(const qint16 *samples, qsizetype count, const Frames &frames);

private:
    std::vector<qint16> m_frame;
    qsizetype m_filled = 0;
};

// A recording of one input in frames of a fixed size, handed over on the connection's
// thread. The stream's own name tells our streams apart on the server and names the
// loop's thread.
class Recording {
public:
    using Frames = FrameSplitter::Frames;
    using Failed = std::function<void(const QString &description)>;

    // 48 kHz mono 16-bit from the named input (empty: the system's default), asked of the
    // server in fragments of framesPerFragment frames: the thread wakes once a fragment and
    // hands its frames over one after the other. The server may grant another fragment
    // size; frames keep their size. Throws twc::AudioUnavailable, with the server's own
    // text, when it cannot open. failed is called at most once, when the server or the
    // stream goes away; nothing is called after the destructor returns.
    Recording(const QByteArray &input, const char *streamName, int frameSamples, int framesPerFragment, Frames frames,
              Failed failed);
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    static constexpr int kSampleRate = 48000;

    // The fragment the server granted, in samples. Not from the callbacks.
    int fragmentSamples() const;

private:
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    void take(const qint16 *samples, qsizetype count);
    void fail(const QString &description);

    Connection m_connection;
    pa_stream *m_stream = nullptr;
    Frames m_frames;
    Failed m_failed;
    FrameSplitter m_splitter;
    bool m_open = false;
};

} // namespace twc::pulse
