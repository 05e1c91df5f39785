/*
 * Holds the chosen folder, the listed names and the current position, and announces changes to
 * them by signals. A listing runs in two steps: beginListing() empties the names and hands out a
 * number, and takeListing() fills them only while that number is still the latest. prefetch()
 * turns the current position and the views' needs into keep, cancel and request calls on the
 * loader. A save runs outside the session as a returned function, tied to it by a shared SaveJob
 * that stopSave() flags and waits on.
 */
#include "core/session.h"

#include "core/errors.h"
#include "platform/allocator.h"
#include "platform/regularfile.h"

#include <QScopeGuard>
#include <chrono>
#include <utility>

namespace bildreigen {

namespace {
Error outsideTheList(int i) {
    return Error(QStringLiteral("Listenindex (%1) außerhalb des gültigen Bereichs").arg(i));
}
} // namespace

Session::Session(int decodeThreads, QObject* parent) : QObject(parent), m_loader(decodeThreads) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch();
    m_random.seed(
        static_cast<std::mt19937::result_type>(std::chrono::duration_cast<std::chrono::milliseconds>(ticks).count()));
}

Session::~Session() = default;

QString Session::folderPath() const {
    return m_folder ? m_folder->path() : QString();
}

void Session::setFolder(std::shared_ptr<const files::Folder> folder) {
    m_folder = std::move(folder);
    m_loader.holdFolder(m_folder);
    emit folderChanged();
}

std::uint64_t Session::beginListing() {
    ++m_listing;
    m_names.setStringList({});
    setCurrent(-1);
    emit listed();
    return m_listing;
}

bool Session::takeListing(std::uint64_t listing, std::shared_ptr<const files::Folder> folder,
                          const QStringList& names) {
    if (listing != m_listing)
        return false;
    // Passed on as a copy, because the pointer is still needed for m_listedFolder below. A folder
    // already chosen stays the chosen one.
    if (folder && !m_folder)
        setFolder(folder); // the start folder, looked up only now
    m_listedFolder = std::move(folder);
    m_ahead.clear();
    m_names.setStringList(names);
    setCurrent(-1);
    emit listed();
    return true;
}

QString Session::name(int i) const {
    if (i < 0 || i >= count())
        throw outsideTheList(i);
    return m_names.index(i).data().toString();
}

QString Session::path(int i) const {
    return pathOf(name(i));
}

QString Session::pathOf(const QString& name) const {
    // Without a folder held (a listing made by hand), the current directory stands for it.
    return m_listedFolder ? m_listedFolder->pathOf(name) : files::absolutePath(name);
}

QStringList Session::paths() const {
    QStringList paths;
    for (const QString& name : m_names.stringList())
        paths.append(pathOf(name));
    return paths;
}

void Session::setCurrent(int i) {
    // With three entries, 3 and -5 both become -1. Setting the position already held sends no
    // signal, so a follower may call back with it without starting a loop.
    const int now = i >= 0 && i < count() ? i : -1;
    if (now == m_current)
        return;
    m_current = now;
    emit currentChanged(m_current);
}

int Session::removeEntry(int i) {
    if (i < 0 || i >= count())
        return m_current;
    m_names.removeRows(i, 1);
    // Reset so that setCurrent() below reports a change even when the number stays the same: after
    // removing current entry 0 of three, position 0 is another picture.
    const int before = std::exchange(m_current, -1); // the entry removed, or elsewhere now
    emit entryRemoved(i);
    const int now = count() == 0 ? -1 : qMax(i - 1, 0);
    // In an emptied list setCurrent(-1) would find -1 already there and stay silent, so the signal
    // is sent here.
    if (now < 0 && before >= 0)
        emit currentChanged(-1);
    setCurrent(now);
    return m_current;
}

int Session::slideshowStep() const {
    return m_current < count() - 1 ? m_current + 1 : -1;
}

int Session::randomEntry() {
    const int n = count();
    if (n < 2)
        return -1;
    return std::uniform_int_distribution<int>(0, n - 1)(m_random);
}

std::optional<std::function<void()>> Session::saveEntry(const QString& entryPath, const Picture& shown,
                                                        const QString& target) {
    if (!shown.isEmpty() && shown.sourcePath() != entryPath)
        return std::nullopt;
    m_save = std::make_shared<SaveJob>();
    return [picture = shown, target, job = m_save] {
        // Runs on every way out, an exception from saveToFile() included, so a waiting stopSave()
        // still learns of the end.
        const auto end = qScopeGuard([&job] {
            {
                // Set under the lock, or the notification could fall between the waiter's check of
                // `over` and its sleep and be missed.
                const std::lock_guard guard(job->lock);
                job->over = true;
            }
            job->ended.notify_all();
        });
        picture.saveToFile(target, &job->cancelled);
    };
}

void Session::stopSave(std::chrono::milliseconds patience) {
    if (!m_save)
        return;
    m_save->cancelled = true;
    std::unique_lock guard(m_save->lock);
    // With the default patience of zero this only checks `over` and returns; the save still sees
    // the flag.
    m_save->ended.wait_for(guard, patience, [this] { return m_save->over; });
}

void Session::loaderIdle(QSize box, const QList<View>& views, const QString& requested) {
    prefetch(box, views, requested);
    // Asked after prefetch(), which may just have queued new decodes.
    if (m_loader.pending() == 0)
        memory::releaseFreed();
}

void Session::prefetch(QSize box, const QList<View>& views, const QString& requested) {
    const int i = m_current;
    const int n = count();
    const bool hasNext = i >= 0 && i + 1 < n;
    const bool hasPrevious = i >= 1 && i - 1 < n;
    QStringList keep;
    QStringList awaited;
    for (const View& view : views) {
        keep << view.shown << view.awaited;
        if (!view.awaited.isEmpty())
            awaited << view.awaited;
    }
    if (!requested.isEmpty())
        keep << requested;
    if (!m_ahead.isEmpty())
        keep << m_ahead;
    if (i >= 0)
        keep << path(i);
    if (hasNext)
        keep << path(i + 1);
    if (hasPrevious)
        keep << path(i - 1);
    m_loader.retainOnly(keep);
    // While a view waits for its picture (the user stepping fast), nothing competes with it.
    if (!awaited.isEmpty()) {
        m_loader.cancelAllBut(awaited);
        return;
    }
    // Taken before the requests below, so that asking for the previous entry does not rule out
    // settling the next one.
    const bool idle = m_loader.pending() == 0;
    if (hasNext && m_loader.pending() < m_loader.width())
        m_loader.request(path(i + 1), box, PictureLoader::Priority::Next);
    if (hasPrevious && m_loader.pending() < m_loader.width())
        m_loader.request(path(i - 1), box, PictureLoader::Priority::Previous);
    // Settled last: it runs only when nothing else waits, and gives way to any step.
    if (hasNext && idle && m_loader.holds(path(i + 1), box))
        m_loader.request(path(i + 1), box, PictureLoader::Priority::Settle, true);
}

} // namespace bildreigen
