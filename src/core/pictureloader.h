#pragma once

#include "core/picture.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace bildreigen {

// Decodes pictures on a small thread pool of its own. Each request names a file, the box it is
// shown in (device pixels) and a priority; the result comes back to the owner's thread by the
// decoded() signal, with a rendering already made for the box. A request no longer wanted is taken
// off the queue, or told to stop when it is running, and its result is dropped. Results count only
// while their file is unchanged (size and modification time).
class PictureLoader : public QObject {
    Q_OBJECT

public:
    // Higher runs first.
    enum class Priority { Previous = 1, Next = 2, Current = 3 };

    struct Ready {
        Picture picture;
        QImage rendering; // the picture fitted into the box it was decoded for
    };

    explicit PictureLoader(int threads = 2, QObject* parent = nullptr);
    ~PictureLoader() override;

    // Asks for `path` (absolute) decoded for `box`, `settled` or fast (see Picture::Decode). Nothing
    // happens when a result that covers the box (and is settled, if asked) is held or on its way.
    void request(const QString& path, QSize box, Priority priority, bool settled = false);

    // The held result for `path` if it covers `box` and its file is unchanged. Throws Error when
    // the decode failed and the file is still as it was. Nothing when no usable result is held.
    std::optional<Ready> held(const QString& path, QSize box) const;
    // Whether a decode of `path` is queued or running.
    bool isLoading(const QString& path) const;

    // Forgets every file but `paths`: their queued decodes are cancelled, running ones stopped.
    void retainOnly(const QStringList& paths);
    // Cancels every decode but those of `paths`; results already held stay.
    void cancelAllBut(const QStringList& paths);

    // How many decodes run at once.
    int width() const { return m_pool.maxThreadCount(); }
    // Decodes queued or running, and the most there ever were at once (for measurements).
    int pending() const;
    int mostPending() const { return m_mostPending; }
    void resetMostPending() { m_mostPending = pending(); }
    // Waits until nothing is queued or running and every result has been delivered (tests).
    void waitForIdle();

    // The function that decodes; tests put a controllable one here.
    using DecodeFunction = std::function<Picture(const QString& path, const Picture::Decode& decode)>;
    void setDecodeFunction(DecodeFunction decode) { m_decode = std::move(decode); }

signals:
    // A decode of `path` finished (read it with held()); emitted on the loader's thread.
    void decoded(const QString& path);
    // Nothing is queued or running any more.
    void idle();

private:
    struct Job;
    struct Entry {
        QSize box;
        bool settled = false;
        std::shared_ptr<Job> job; // while queued or running
        std::shared_ptr<const Ready> ready;
        QString error;
        std::optional<FileStamp> stamp; // of the file as it was decoded
    };

    void runNext();
    // Takes the finished jobs on the loader's thread.
    Q_INVOKABLE void collect();
    void finished(const std::shared_ptr<Job>& job);
    void cancel(Entry& entry);

    // Jobs not yet started, highest priority first; the pool's threads take them from here.
    mutable std::mutex m_queueLock;
    QList<std::shared_ptr<Job>> m_queue;
    // Jobs a pool thread has finished with, handed back under this lock: a pool thread keeps no
    // reference to a job once it is here, so everything the loader's thread does with a job
    // afterwards is its own.
    std::mutex m_doneLock;
    std::vector<std::shared_ptr<Job>> m_done;
    QThreadPool m_pool;
    QHash<QString, Entry> m_entries;
    DecodeFunction m_decode;
    int m_mostPending = 0;
};

} // namespace bildreigen
