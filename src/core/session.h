#pragma once

#include "core/pictureloader.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QStringListModel>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

namespace bildreigen {

namespace files {
class Folder;
}

// What the viewer is looking at, without any widget, and the one place each of these facts lives:
// the folder chosen (held open, with the path it was chosen by), the names its last listing found,
// the entry shown, and which pictures are decoded ahead. The windows follow it: the file list shows
// its names (nameModel()) and selects its current entry (currentChanged()); a click or key asks it
// to move (setCurrent()). Delete, save-as, open-with, the slideshow, the random pick and the large
// view all read the entry from here. It owns the picture cache every view draws from, and outlives
// the windows.
class Session : public QObject {
    Q_OBJECT

public:
    explicit Session(int decodeThreads = 2, QObject* parent = nullptr);
    ~Session() override;

    PictureLoader& loader() { return m_loader; }
    const PictureLoader& loader() const { return m_loader; }

    // --- The folder ---
    // The folder chosen, held open (see files::Folder): the next listing lists it, and the loader
    // reads its files through it from now on. Null until one is taken.
    void setFolder(std::shared_ptr<const files::Folder> folder);
    const std::shared_ptr<const files::Folder>& folder() const { return m_folder; }
    // Its path as it was chosen, empty while there is none.
    QString folderPath() const;

    // --- The listing ---
    // A listing of the folder begins: the names are emptied, no entry is current, and any listing
    // begun before is out of date (see takeListing()). Returns the listing's number.
    std::uint64_t beginListing();
    // The names listing `listing` found in `folder`, in the order to show them, taken when no other
    // listing has begun since; false (and nothing changes) for one that is out of date. An empty
    // listing leaves no entry to show. Nothing is current yet.
    bool takeListing(std::uint64_t listing, std::shared_ptr<const files::Folder> folder, const QStringList& names);
    // The names as an item model, for the file list to show: the session's own, not a copy.
    QStringListModel* nameModel() { return &m_names; }
    QStringList names() const { return m_names.stringList(); }
    int count() const { return m_names.rowCount(); }
    // Name of entry `i`; throws Error for a position outside the list.
    QString name(int i) const;
    // Full path of entry `i`: the listed folder's path as it was chosen and the entry's name. The
    // loader reads the file through the folder held open (a folder renamed meanwhile is followed, a
    // new one under the old path is not). Throws Error for a position outside the list. Asks no
    // file system.
    QString path(int i) const;
    QStringList paths() const;
    // The path of `name` in the listed folder.
    QString pathOf(const QString& name) const;
    // The folder the names are in, null before the first listing.
    const std::shared_ptr<const files::Folder>& listedFolder() const { return m_listedFolder; }
    // The picture a launch decodes ahead of its folder's listing: kept like a view's picture (see
    // prefetch()) until a listing is taken, which shows it then.
    void keepAhead(const QString& path) { m_ahead = path; }

    // --- The entry shown ---
    // The entry shown, -1 for none: the one fact for the list's selection and every action on "the"
    // picture.
    int current() const { return m_current; }
    // Makes entry `i` current (-1: none); a position outside the list is none.
    void setCurrent(int i);
    // The entry at `i` is gone (deleted): the one before it is current next, the first one when it
    // was the first, none when the list is empty now. Returns the entry now current.
    int removeEntry(int i);
    // The slideshow's next entry: the one after the current one, the first while none is current;
    // -1 at the last entry.
    int slideshowStep() const;
    // An entry drawn at random, every one with the same chance, the current one too; -1 while
    // fewer than two are listed.
    int randomEntry();
    // Restarts the random draw from `seed`, for runs that must repeat.
    void seedRandom(std::uint32_t seed) { m_random.seed(seed); }

    // --- Saving ---
    // Save-as of the entry whose file is `entryPath` (the one current when the user asked):
    // `shown` (the picture a view showed then) written to `target`, as work for a thread of its
    // own that owns everything it uses; nothing when `shown` is not that entry's picture (a view
    // still shows the previous one while the entry's decode is on its way or failed): that one is
    // never written in its place. An empty picture writes nothing. The save can be told to stop
    // (see stopSave()); it then writes nothing.
    std::optional<std::function<void()>> saveEntry(const QString& entryPath, const Picture& shown,
                                                   const QString& target);
    // Tells a save under way to stop and gives it up to `patience` to end (and discard what it
    // began); on storage that does not answer it is left to end with the process.
    void stopSave(std::chrono::milliseconds patience = {});

    // --- Decoding ahead ---
    // What a view shows or waits for; prefetching keeps those and competes with none of them.
    struct View {
        QString shown;
        QString awaited;
    };
    // Decodes the entries after and before the current one in the background, rendered for the
    // main view's `box` (device pixels): the next one for the slideshow's step, the previous one
    // for stepping back; once nothing else waits, the next one is settled too. Every other file
    // is dropped from the cache, and its decodes stop. While `views` wait for a picture nothing else
    // is decoded; the file a large view was asked for (`requested`) is kept, but holds nothing
    // back. Never more is asked for than the loader runs at once.
    void prefetch(QSize box, const QList<View>& views, const QString& requested = {});
    // The loader has nothing more to do: decodes ahead as prefetch() does, and once nothing at all
    // is on its way, gives the memory the decodes freed back to the system.
    void loaderIdle(QSize box, const QList<View>& views, const QString& requested = {});

signals:
    // Another folder was chosen.
    void folderChanged();
    // The names were emptied for a listing, or filled by one.
    void listed();
    // The entry at `i` was deleted (the list is one shorter).
    void entryRemoved(int i);
    // The current entry is `i` now (-1: none).
    void currentChanged(int i);

private:
    PictureLoader m_loader;
    std::shared_ptr<const files::Folder> m_folder;       // chosen
    std::shared_ptr<const files::Folder> m_listedFolder; // the names' folder
    QStringListModel m_names;
    std::uint64_t m_listing = 0;
    int m_current = -1;
    QString m_ahead; // see keepAhead()
    std::mt19937 m_random;
    // The last save, shared with the thread that runs it.
    struct SaveJob {
        std::atomic<bool> cancelled = false;
        std::mutex lock;
        std::condition_variable ended;
        bool over = false;
    };
    std::shared_ptr<SaveJob> m_save;
};

} // namespace bildreigen
