#include "core/pictureloader.h"

#include "core/drawingrule.h"
#include "core/errors.h"

#include <QMetaObject>
#include <atomic>
#include <new>

namespace bildreigen {

struct PictureLoader::Job {
    QString path;
    QSize box;
    bool settled = false;
    Priority priority = Priority::Current;
    std::atomic<bool> cancelled{false};
    // Written by the pool's thread, read on the loader's thread once the job is handed back.
    std::shared_ptr<const Ready> ready;
    QString error;
    std::optional<FileStamp> stamp;
};

namespace {

Picture decodeFile(const QString& path, const Picture::Decode& decode) {
    return Picture::fromFile(path, decode);
}

} // namespace

PictureLoader::PictureLoader(int threads, QObject* parent) : QObject(parent), m_decode(decodeFile) {
    m_pool.setMaxThreadCount(threads);
}

PictureLoader::~PictureLoader() {
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.clear();
    }
    for (Entry& entry : m_entries)
        if (entry.job)
            entry.job->cancelled = true;
    // Running decodes stop at their next look at the flag, within a fraction of a second.
    m_pool.waitForDone();
}

void PictureLoader::request(const QString& path, QSize box, Priority priority, bool settled) {
    Entry& entry = m_entries[path];
    const auto enough = [&](QSize heldBox, bool heldSettled) { return heldBox == box && (heldSettled || !settled); };
    if (entry.job && !entry.job->cancelled && enough(entry.box, entry.settled))
        return;
    if (!entry.job && (entry.ready || !entry.error.isEmpty()) && FileStamp::of(path) == entry.stamp) {
        if (!entry.ready)
            return; // failed, and the file is as it was: it would fail again
        if (settled ? entry.ready->picture.isSettledFor(box) : entry.ready->picture.covers(box))
            return;
    }
    cancel(entry);
    auto job = std::make_shared<Job>();
    job->path = path;
    job->box = box;
    job->settled = settled;
    job->priority = priority;
    entry.box = box;
    entry.settled = settled;
    entry.job = job;
    {
        const std::lock_guard lock(m_queueLock);
        auto at = m_queue.begin();
        while (at != m_queue.end() && (*at)->priority >= priority)
            ++at;
        m_queue.insert(at, job);
    }
    m_mostPending = qMax(m_mostPending, pending());
    m_pool.start([this] { runNext(); });
}

void PictureLoader::runNext() {
    std::shared_ptr<Job> job;
    {
        const std::lock_guard lock(m_queueLock);
        if (m_queue.isEmpty())
            return;
        job = m_queue.takeFirst();
    }
    job->stamp = FileStamp::of(job->path);
    try {
        Picture picture = m_decode(job->path, Picture::Decode{job->box, job->settled, &job->cancelled});
        job->stamp = picture.sourceStamp();
        QImage rendering = picture.rendering(fittedSize(picture.size(), job->box));
        job->ready = std::make_shared<const Ready>(Ready{std::move(picture), std::move(rendering)});
    } catch (const Error& error) {
        job->error = error.message();
    } catch (const std::bad_alloc&) {
        job->error = QStringLiteral("Nicht genug Arbeitsspeicher für dieses Bild.");
    } catch (...) {
        job->error = QStringLiteral("Das Bild kann nicht gelesen werden.");
    }
    bool first = false;
    {
        const std::lock_guard lock(m_doneLock);
        first = m_done.empty();
        m_done.push_back(std::move(job));
    }
    // The call carries no data: the jobs travel through m_done, under a lock that orders them.
    if (first)
        QMetaObject::invokeMethod(this, "collect", Qt::QueuedConnection);
}

void PictureLoader::collect() {
    std::vector<std::shared_ptr<Job>> done;
    {
        const std::lock_guard lock(m_doneLock);
        done.swap(m_done);
    }
    for (const auto& job : done)
        finished(job);
}

void PictureLoader::finished(const std::shared_ptr<Job>& job) {
    const auto it = m_entries.find(job->path);
    if (it != m_entries.end() && it->job == job) {
        it->job.reset();
        it->ready = std::move(job->ready);
        it->error = job->error;
        it->stamp = job->stamp;
        emit decoded(job->path);
    }
    if (pending() == 0)
        emit idle();
}

void PictureLoader::cancel(Entry& entry) {
    if (!entry.job)
        return;
    entry.job->cancelled = true;
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.removeOne(entry.job);
    }
    entry.job.reset();
}

std::optional<PictureLoader::Ready> PictureLoader::held(const QString& path, QSize box) const {
    const auto it = m_entries.constFind(path);
    if (it == m_entries.constEnd() || it->job || (!it->ready && it->error.isEmpty()))
        return std::nullopt;
    if (FileStamp::of(path) != it->stamp)
        return std::nullopt;
    if (!it->ready)
        throw Error(it->error);
    if (!it->ready->picture.covers(box))
        return std::nullopt;
    return *it->ready;
}

bool PictureLoader::isLoading(const QString& path) const {
    const auto it = m_entries.constFind(path);
    return it != m_entries.constEnd() && it->job;
}

void PictureLoader::retainOnly(const QStringList& paths) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (paths.contains(it.key())) {
            ++it;
        } else {
            cancel(*it);
            it = m_entries.erase(it);
        }
    }
}

void PictureLoader::cancelAllBut(const QStringList& paths) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (!paths.contains(it.key()))
            cancel(*it);
}

int PictureLoader::pending() const {
    int n = 0;
    for (const Entry& entry : m_entries)
        n += entry.job ? 1 : 0;
    return n;
}

void PictureLoader::waitForIdle() {
    while (pending() > 0) {
        m_pool.waitForDone();
        collect();
    }
}

} // namespace bildreigen
