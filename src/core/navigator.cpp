/*
 * Keeps the position in a listed folder and turns it into work for the picture loader. setFolder()
 * comes before setListing(), which ties the names to the folder held at that moment; a folder
 * taken later leaves their paths alone until the next listing. prefetch() combines the current
 * entry, the views, the picture kept ahead and the waiting large view into what the loader may
 * keep, then asks for the neighbours. A save runs outside the navigator on its own copies and
 * shares just a SaveJob with stopSave().
 */
#include "core/navigator.h"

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

Navigator::Navigator(int decodeThreads) : m_loader(decodeThreads) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch();
    m_random.seed(
        static_cast<std::mt19937::result_type>(std::chrono::duration_cast<std::chrono::milliseconds>(ticks).count()));
}

QString Navigator::folderPath() const {
    return m_folder ? m_folder->path() : QString();
}

void Navigator::setFolder(std::shared_ptr<const files::Folder> folder) {
    m_folder = std::move(folder);
    m_loader.holdFolder(m_folder);
}

void Navigator::setListing(const QStringList& names) {
    m_listedFolder = m_folder;
    m_names = names;
    m_listed = true;
    m_current = -1;
    m_ahead.clear();
}

QString Navigator::name(int i) const {
    if (i < 0 || i >= count())
        throw outsideTheList(i);
    return m_names.at(i);
}

QString Navigator::path(int i) const {
    // Checked against the names themselves, not count(): after a listing that found nothing,
    // count() is 0 and name() throws, while the retained names still have paths.
    if (i < 0 || i >= m_names.size())
        throw outsideTheList(i);
    return pathOf(m_names.at(i));
}

QString Navigator::pathOf(const QString& name) const {
    // Without a folder held (a listing made by hand), the current directory stands for it.
    return m_listedFolder ? m_listedFolder->pathOf(name) : files::absolutePath(name);
}

QStringList Navigator::paths() const {
    QStringList paths;
    paths.reserve(m_names.size());
    for (const QString& name : m_names)
        paths.append(pathOf(name));
    return paths;
}

int Navigator::removeEntry(int i) {
    if (i < 0 || i >= count())
        return m_current;
    m_names.removeAt(i);
    // Removing entry 3 makes 2 current; removing entry 0 keeps 0, which is now the former entry 1.
    // The previous current entry plays no part.
    m_current = m_names.isEmpty() ? -1 : qMax(i - 1, 0);
    return m_current;
}

int Navigator::slideshowStep() const {
    // With none current, -1 + 1 gives entry 0; in an empty list -1 < -1 fails and the result is
    // -1.
    return m_current < count() - 1 ? m_current + 1 : -1;
}

int Navigator::randomEntry() {
    const int n = count();
    if (n < 2)
        return -1;
    return std::uniform_int_distribution<int>(0, n - 1)(m_random);
}

std::optional<std::function<void()>> Navigator::saveEntry(const QString& entryPath, const Picture& shown,
                                                          const QString& target) {
    if (!shown.isEmpty() && shown.sourcePath() != entryPath)
        return std::nullopt;
    m_save = std::make_shared<SaveJob>();
    return [picture = shown, target, job = m_save] {
        // The guard also runs when saveToFile() throws, so a waiting stopSave() is woken either
        // way.
        const auto end = qScopeGuard([&job] {
            {
                // Set under the lock, so that stopSave() cannot test `over`, miss the change and
                // then sleep through the notification.
                const std::lock_guard guard(job->lock);
                job->over = true;
            }
            job->ended.notify_all();
        });
        picture.saveToFile(target, &job->cancelled);
    };
}

void Navigator::stopSave(std::chrono::milliseconds patience) {
    if (!m_save)
        return;
    m_save->cancelled = true;
    std::unique_lock guard(m_save->lock);
    // With the default patience of zero this checks `over` and returns without a real wait.
    m_save->ended.wait_for(guard, patience, [this] { return m_save->over; });
}

std::optional<Navigator::LargeViewRequest> Navigator::takeLargeView(const QString& path, QSize deviceBox) {
    if (!m_largeView || m_largeView->path != path || m_largeView->deviceBox != deviceBox)
        return std::nullopt;
    return std::exchange(m_largeView, std::nullopt);
}

void Navigator::loaderIdle(QSize box, const QList<View>& views) {
    prefetch(box, views);
    // Tested after prefetch(), which may just have queued new decodes.
    if (m_loader.pending() == 0)
        memory::releaseFreed();
}

void Navigator::prefetch(QSize box, const QList<View>& views) {
    const int i = m_current;
    const bool hasNext = i >= 0 && i + 1 < m_names.size();
    // setCurrent() checks no range, so both neighbours are tested against the list's size as well.
    const bool hasPrevious = i >= 1 && i - 1 < m_names.size();
    QStringList keep;
    QStringList awaited;
    for (const View& view : views) {
        keep << view.shown << view.awaited;
        if (!view.awaited.isEmpty())
            awaited << view.awaited;
    }
    if (m_largeView)
        keep << m_largeView->path;
    if (!m_ahead.isEmpty())
        keep << m_ahead;
    if (i >= 0 && i < m_names.size())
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
    // Read before the requests below, which can raise pending(). Settling thus needs a call that
    // found the loader empty and the next picture already held at this box.
    const bool idle = m_loader.pending() == 0;
    // pending() is read afresh for each neighbour, so the next entry gets the last free place
    // before the previous one.
    if (hasNext && m_loader.pending() < m_loader.width())
        m_loader.request(path(i + 1), box, PictureLoader::Priority::Next);
    if (hasPrevious && m_loader.pending() < m_loader.width())
        m_loader.request(path(i - 1), box, PictureLoader::Priority::Previous);
    // Settled last: it runs only when nothing else waits, and gives way to any step.
    if (hasNext && idle && m_loader.holds(path(i + 1), box))
        m_loader.request(path(i + 1), box, PictureLoader::Priority::Settle, true);
}

} // namespace bildreigen
