#pragma once

#include "core/pictureloader.h"

#include <QSize>
#include <QString>
#include <QStringList>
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

// What the viewer is looking at, without any widget: the folder listed, its pictures' names, the
// entry shown (the one fact the list, the box, the large view, delete, save-as and open-with read),
// where a deletion, the slideshow or a random pick go next, the large view waited for, and which
// pictures are decoded ahead. It owns the picture cache every view draws from, and outlives the
// windows. Names are listed by whoever reads the folder; the navigator keeps them with the folder
// they came from, so a path can never fall out of step with its name.
class Navigator {
public:
    explicit Navigator(int decodeThreads = 2);

    PictureLoader& loader() { return m_loader; }
    const PictureLoader& loader() const { return m_loader; }

    // The current folder as last taken, held open (see files::Folder): the names of the next listing
    // that finds pictures are in it. Null until one is taken.
    // The loader reads the files of this folder through it from now on.
    void setFolder(std::shared_ptr<const files::Folder> folder);
    const std::shared_ptr<const files::Folder>& folder() const { return m_folder; }
    // Its path as taken, empty while there is none.
    QString folderPath() const;

    // A listing that found pictures: `names` in the folder chosen (see setFolder()), whose files are
    // read through it for as long as they are listed. Nothing is selected yet.
    void setListing(const QStringList& names);
    // The picture a launch decodes ahead of its folder's listing: kept like a view's picture (see
    // prefetch()) until a listing is taken, which shows it then.
    void keepAhead(const QString& path) { m_ahead = path; }
    // A listing that found nothing: the names stay as they were, but no entry is shown, and none
    // is decoded ahead (the names are not in the folder now current).
    void setNothingListed() {
        m_current = -1;
        m_listed = false;
        m_ahead.clear();
    }
    const QStringList& names() const { return m_names; }
    // How many entries are listed now: none after a listing that found nothing.
    int count() const { return m_listed ? static_cast<int>(m_names.size()) : 0; }
    // Name of entry `i`; throws Error for a position outside the list.
    QString name(int i) const;
    // Full path of entry `i`: the listed folder's path as it was taken and the entry's name. The
    // loader reads the file through the folder held open (a folder renamed meanwhile is followed, a
    // new one under the old path is not). Throws Error for a position outside the list. Asks no
    // file system.
    QString path(int i) const;
    QStringList paths() const;
    // The path of `name` in the listed folder.
    QString pathOf(const QString& name) const;
    // The folder the names are in, null before the first listing that found pictures.
    const std::shared_ptr<const files::Folder>& listedFolder() const { return m_listedFolder; }

    // The entry shown, -1 for none: one fact for the list's selection and every action on "the"
    // picture.
    int current() const { return m_current; }
    void setCurrent(int i) { m_current = i; }

    // The entry at `i` is gone (deleted): the one before it is shown next, the first one when it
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

    // The large view asked for and not filled yet: it waits for its picture's decode, at the
    // device size of its box. Its file is kept while it waits (see prefetch()); a new listing, a
    // deletion and Escape drop it.
    struct LargeViewRequest {
        QString name;
        QString path;
        QSize box;
        QSize deviceBox;
    };
    void awaitLargeView(const LargeViewRequest& request) { m_largeView = request; }
    // The request waiting for `path` at `deviceBox`, taken out; nothing when none waits for it.
    std::optional<LargeViewRequest> takeLargeView(const QString& path, QSize deviceBox);
    void dropLargeView() { m_largeView.reset(); }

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

    // What a view shows or waits for; prefetching keeps those and competes with none of them.
    struct View {
        QString shown;
        QString awaited;
    };
    // Decodes the entries after and before the current one in the background, rendered for the
    // main view's `box` (device pixels): the next one for the slideshow's step, the previous one
    // for stepping back; once nothing else waits, the next one is settled too. Every other file
    // is dropped from the cache, and its decodes stop. While `views` wait for a picture nothing else
    // is decoded (the large view's request never holds this back); never more is asked for than
    // the loader runs at once.
    void prefetch(QSize box, const QList<View>& views);
    // The loader has nothing more to do: decodes ahead as prefetch() does, and once nothing at all
    // is on its way, gives the memory the decodes freed back to the system.
    void loaderIdle(QSize box, const QList<View>& views);

private:
    PictureLoader m_loader;
    std::shared_ptr<const files::Folder> m_folder;       // chosen
    std::shared_ptr<const files::Folder> m_listedFolder; // the names' folder
    QStringList m_names;
    bool m_listed = false;
    int m_current = -1;
    QString m_ahead; // see keepAhead()
    std::optional<LargeViewRequest> m_largeView;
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
