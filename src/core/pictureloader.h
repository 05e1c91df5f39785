#pragma once

#include "core/picture.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace bildreigen {

// A picture cache shared by every view, filled on background threads of its own. An entry is one
// file rendered for one box (device pixels): several views, or one view at several sizes, hold
// renderings of the same file side by side, and one view's request never cancels another's. A
// request names the file, the box, a priority and whether the rendering must be settled (an exact
// area average of the file's full-size pixels); the result comes back to the owner's thread by the
// decoded() signal, with the rendering already made for the box, so the views only draw it. Results
// count only while their file is unchanged (its stamp); files are looked at only on the loader's
// threads, never on the owner's. The cache holds a bounded number of
// entries and bytes. Ending the loader waits only for renderings under way and, a moment, for
// decodes to see their flag: one that does not return (a file whose reads hang) is left to finish
// or to end with the process.
class PictureLoader : public QObject {
    Q_OBJECT

public:
    // Higher runs first. Settling runs last; a running one gives way to a picture a view shows.
    enum class Priority { Settle = 0, Previous = 1, Next = 2, Current = 3 };

    struct Ready {
        Picture picture;
        QImage rendering;     // the picture fitted into the box it was made for, in device pixels
        bool settled = false; // no sharper rendering for that box will come
    };

    explicit PictureLoader(int threads = 2, QObject* parent = nullptr);
    ~PictureLoader() override;

    // Asks for `path` (absolute) rendered for `box`, settled or fast (see Picture::Decode). Nothing
    // new happens when such a rendering is on its way, or held (a failure too) and asked for to be
    // decoded ahead; held and asked for at Priority::Current (a view shows it), the file is looked
    // at on a thread and decoded again only when it changed; either way decoded() follows. A queued
    // request asked for again at a higher priority moves up. The pixels of a held decode of the same
    // file that cover the box are rendered again rather than decoded again. Reads no file itself.
    void request(const QString& path, QSize box, Priority priority, bool settled = false);

    // The held rendering of `path` for exactly `box`, also while a sharper one (or a look at its
    // file) is on its way. Throws Error when the decode failed. Nothing when no rendering is held.
    // Reads no file: see request() for how a changed file is found.
    std::optional<Ready> held(const QString& path, QSize box) const;
    // Whether a rendering of `path` for `box` is held (without looking at the file again).
    bool holds(const QString& path, QSize box) const;
    // Whether a rendering of `path` for `box` is queued or running.
    bool isLoading(const QString& path, QSize box) const;

    // The folder held open whose files are read through it from now on (see files::Folder): a
    // request for a path right in it opens its file by name through the folder, so that a request
    // made before the folder was renamed, or replaced by another under its path, still reads this
    // folder's file. Paths elsewhere are opened as they are.
    void holdFolder(std::shared_ptr<const files::Folder> folder) { m_folder = std::move(folder); }

    // Forgets every file but `paths`: their queued decodes are cancelled, running ones stopped.
    void retainOnly(const QStringList& paths);
    // Cancels every decode but those of `paths`; results already held stay.
    void cancelAllBut(const QStringList& paths);
    // Forgets every rendering held (the screen's colours changed): what is asked for from now on is
    // decoded anew, and so is what was on its way, once it ends (its pixels are the old colours').
    void forgetHeld();
    // Cancels the decode of `path` for `box` if one is queued or running; its held result stays.
    void withdraw(const QString& path, QSize box);

    // How many decodes run at once.
    int width() const { return m_width; }
    // Decodes queued or running (a cancelled one counts until its thread lets go of it or it is
    // stuck), and the
    // most there ever were at once (for measurements).
    int pending() const;
    int mostPending() const { return m_mostPending; }
    void resetMostPending() { m_mostPending = pending(); }
    // How many renderings are held, and their bytes (for measurements and tests).
    int heldCount() const { return static_cast<int>(m_entries.size()); }
    qint64 heldBytes() const;
    // Waits until nothing is queued or running and every result has been delivered (tests).
    void waitForIdle();

    // A cancelled decode that still holds its thread this long is stuck (an open or a read on a
    // share that stopped answering): it no longer counts as pending, another thread takes its
    // place, up to this many beyond width(), and whatever it returns late is dropped.
    static constexpr int kStuckAfterMs = 250;
    static constexpr int kMaxSpareThreads = 4;
    // The names of its threads.
    static constexpr const char* kDecodeThreadName = "bildreigen-dec";
    static constexpr const char* kRenderThreadName = "bildreigen-ren";

    // The function that decodes; tests put a controllable one here before the first request.
    using DecodeFunction = std::function<Picture(const QString& path, const Picture::Decode& decode)>;
    void setDecodeFunction(DecodeFunction decode);

    // The cache's bounds: renderings not wanted by a queued or running job beyond these are
    // dropped, the least recently asked for first.
    static constexpr int kMaxEntries = 16;
    static constexpr qint64 kMaxBytes = 160LL * 1024 * 1024;

signals:
    // A rendering of `path` for `box` arrived (read it with held()), or its decode failed.
    void decoded(const QString& path, QSize box);
    // Nothing is queued or running any more.
    void idle();

private:
    struct Job;
    struct Shared;
    struct Key {
        QString path;
        QSize box;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& key, size_t seed = 0) {
            return qHashMulti(seed, key.path, key.box.width(), key.box.height());
        }
    };
    struct Entry {
        std::shared_ptr<Job> job; // while queued or running
        std::shared_ptr<const Ready> ready;
        QString error;
        std::optional<FileStamp> stamp; // of the file as it was decoded
        quint64 used = 0;               // when last asked for
    };

    // Decodes (or renders from held pixels) what `job` asks for, on a worker thread; an error
    // becomes the job's message.
    static void runJob(Job& job, const DecodeFunction& decode);
    static void startThread(const std::shared_ptr<Shared>& shared, bool rendering);
    // Takes the finished jobs on the loader's thread.
    Q_INVOKABLE void collect();
    // Marks cancelled decodes that have not let go of their threads as stuck and starts threads in
    // their place; runs while a cancelled decode holds a thread.
    void replaceStuckThreads();
    void finished(const std::shared_ptr<Job>& job);
    void cancel(Entry& entry);
    void enqueue(const std::shared_ptr<Job>& job);
    // Stops a running settle job when a picture a view shows (Priority::Current) would otherwise
    // wait for a thread; decoding ahead waits for one instead (the sharp picture on the screen
    // matters more than one that may be shown next).
    void makeRoomFor(Priority priority);
    // A held decode of `path` whose pixels cover `box`, to render from instead of decoding.
    std::shared_ptr<const Ready> coveringPixels(const QString& path, QSize box, bool settled) const;
    void trim();
    // The held folder when `path` is right in it.
    std::shared_ptr<const files::Folder> folderOf(const QString& path) const;

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<const files::Folder> m_folder;
    QHash<Key, Entry> m_entries;
    int m_width = 2;
    int m_mostPending = 0;
    QTimer* m_stuckWatch = nullptr;
    quint64 m_clock = 0;
};

} // namespace bildreigen
