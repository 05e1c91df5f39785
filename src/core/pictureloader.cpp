#include "core/pictureloader.h"

#include "platform/regularfile.h"

#include "core/drawingrule.h"
#include "core/errors.h"
#include "platform/threads.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace bildreigen {

struct PictureLoader::Job {
    Key key;
    // The folder held open that the file is in, when it is the loader's folder (see holdFolder()).
    std::shared_ptr<const files::Folder> folder;
    bool settled = false;
    Priority priority = Priority::Current; // changed only under the shared lock
    std::atomic<bool> cancelled{false};
    // Past its reads: from here on only pixels are worked on, and the job ends without fail.
    std::atomic<bool> drawing{false};
    // Under the shared lock: when the stuck watch first saw it cancelled while running, and whether
    // a thread was started in its place.
    std::optional<std::chrono::steady_clock::time_point> seenCancelled;
    bool stuck = false;
    // Pixels already decoded that only need rendering for this box; no file is read then.
    std::shared_ptr<const Ready> source;
    // A check of a held result: the file's stamp is compared with this one first, and only a file
    // that changed is decoded (then `unchanged` stays false).
    bool check = false;
    std::optional<FileStamp> expected;
    bool unchanged = false;
    // For a view that shows it: `source` is rendered only while its file is unchanged, else the
    // file is decoded anew.
    bool verifySource = false;
    // Asked for before the screen's colours changed (loader's thread only): decoded again when it
    // ends, from the file, in the new colours.
    bool stale = false;
    // Written by the worker thread, read on the loader's thread once the job is handed back.
    std::shared_ptr<const Ready> ready;
    QString error;
    std::optional<FileStamp> stamp;
};

// What the loader and its worker threads share. The workers hold it too, so that a worker still
// busy with a decode when the loader is gone finds nothing freed under it.
struct PictureLoader::Shared {
    std::mutex lock;
    std::condition_variable work;      // a job was queued, or the loader is gone
    std::condition_variable changed;   // a job finished
    QList<std::shared_ptr<Job>> queue; // decodes, highest priority first
    // Renderings of pixels already held (a zoom step, a view of another size): a lane and a thread
    // of their own, so that none waits behind a decode. Highest priority first.
    QList<std::shared_ptr<Job>> renders;
    QList<std::shared_ptr<Job>>& laneOf(const Job& job) { return job.source ? renders : queue; }
    std::vector<std::shared_ptr<Job>> running;
    // Finished jobs, handed back under the lock: a worker keeps no reference to a job once it is
    // here, so everything the loader's thread does with a job afterwards is its own.
    std::vector<std::shared_ptr<Job>> done;
    PictureLoader* owner = nullptr; // null once the loader is gone
    DecodeFunction decode;
    bool gone = false;
    int width = 2;    // decodes run at once
    int decoders = 0; // decoding threads alive, stuck ones among them
    int stuck() const {
        return int(std::count_if(running.begin(), running.end(), [](const auto& job) { return job->stuck; }));
    }
    // Jobs that hold a thread and are not stuck.
    int busy() const { return int(running.size()) - stuck(); }
};

namespace {

Picture decodeFile(const QString& path, const Picture::Decode& decode) {
    return Picture::fromFile(path, decode);
}

qint64 bytesOf(const PictureLoader::Ready& ready) {
    const QImage& pixels = ready.picture.image();
    return ready.rendering.sizeInBytes() + (pixels.cacheKey() == ready.rendering.cacheKey() ? 0 : pixels.sizeInBytes());
}

} // namespace

// A thread taking jobs from the decodes' lane, or from the renderings' lane. A decoding thread
// beyond the loader's width once a stuck one came back ends after its job.
void PictureLoader::startThread(const std::shared_ptr<Shared>& shared, bool rendering) {
    if (!rendering)
        ++shared->decoders; // under the lock, or before any thread runs
    std::thread([shared, rendering] {
        threads::lowerCurrentThreadPriority();
        threads::nameCurrentThread(rendering ? kRenderThreadName : kDecodeThreadName);
        QList<std::shared_ptr<Job>>& lane = rendering ? shared->renders : shared->queue;
        std::unique_lock lock(shared->lock);
        for (;;) {
            shared->work.wait(lock, [&] { return shared->gone || !lane.isEmpty(); });
            if (shared->gone)
                return;
            std::shared_ptr<Job> job = lane.takeFirst();
            shared->running.push_back(job);
            const DecodeFunction decode = shared->decode;
            lock.unlock();
            runJob(*job, decode);
            lock.lock();
            std::erase(shared->running, job);
            if (shared->owner && !job->stuck) {
                const bool first = shared->done.empty();
                shared->done.push_back(std::move(job));
                // The call carries no data: the jobs travel through `done`, under the lock. It
                // is posted under the lock, so the loader cannot be destroyed meanwhile.
                if (first)
                    QMetaObject::invokeMethod(shared->owner, "collect", Qt::QueuedConnection);
            }
            job.reset();
            shared->changed.notify_all();
            if (!rendering && shared->decoders - shared->stuck() > shared->width) {
                --shared->decoders;
                return;
            }
        }
    }).detach();
}

PictureLoader::PictureLoader(int threads, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_width(qMax(1, threads)), m_stuckWatch(new QTimer(this)) {
    m_shared->owner = this;
    m_shared->decode = decodeFile;
    m_shared->width = m_width;
    // The decoding threads, and one for renderings of held pixels.
    for (int i = 0; i <= m_width; ++i)
        startThread(m_shared, i == m_width);
    m_stuckWatch->setInterval(kStuckAfterMs);
    connect(m_stuckWatch, &QTimer::timeout, this, &PictureLoader::replaceStuckThreads);
}

PictureLoader::~PictureLoader() {
    std::unique_lock lock(m_shared->lock);
    m_shared->owner = nullptr;
    m_shared->gone = true;
    m_shared->queue.clear();
    m_shared->renders.clear();
    for (const auto& job : m_shared->running)
        job->cancelled = true;
    m_shared->work.notify_all();
    // Qt's conversions and scaling hand slices to the process's shared thread pool, which goes
    // away as the process ends: no pixel work may still be under way once the loader's owner is
    // gone. Running decodes see their flag within a fraction of a second and are given that long;
    // one whose read never returns is not waited for, and sees its flag before touching any
    // pixels once the read comes back. A job past its reads, drawing, is waited for to its end.
    m_shared->changed.wait_for(lock, std::chrono::milliseconds(kStuckAfterMs), [&] { return m_shared->busy() == 0; });
    m_shared->changed.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::none_of(m_shared->running.begin(), m_shared->running.end(),
                            [](const auto& job) { return job->drawing.load(); });
    });
}

void PictureLoader::setDecodeFunction(DecodeFunction decode) {
    const std::lock_guard lock(m_shared->lock);
    m_shared->decode = std::move(decode);
}

void PictureLoader::runJob(Job& job, const DecodeFunction& decode) {
    try {
        bool rerender = job.source != nullptr;
        const files::Folder* folder = job.folder.get();
        if (rerender && job.verifySource && FileStamp::of(job.key.path, folder) != job.source->picture.sourceStamp())
            rerender = false;
        if (!rerender)
            job.stamp = FileStamp::of(job.key.path, folder); // what a failure is kept for
        if (job.check && job.stamp == job.expected) {
            job.unchanged = true;
            return;
        }
        // A cancelled job's result is never used: no pixels are touched for it (see the destructor).
        if (job.cancelled)
            return;
        Picture picture =
            rerender ? job.source->picture
                     : decode(job.key.path, Picture::Decode{job.key.box, job.settled, &job.cancelled, job.folder});
        // Marked before the flag is looked at: the loader's end either sees the mark and waits, or
        // its flag is seen here.
        job.drawing = true;
        if (job.cancelled)
            return;
        job.stamp = picture.sourceStamp();
        QImage rendering = picture.rendering(fittedSize(picture.size(), job.key.box));
        // Held for as long as the file is shown or next to it: packed, drawn as they are.
        const bool shared = rendering.cacheKey() == picture.image().cacheKey();
        picture.packPixels();
        rendering = shared ? picture.image() : packedPixels(rendering);
        // A decode of every pixel, or a settled decode for this very box, is as sharp as it gets.
        const bool settled = !picture.isPreview() && (picture.image().size() == picture.size() ||
                                                      (!rerender && picture.isSettledFor(job.key.box)));
        job.ready = std::make_shared<const PictureLoader::Ready>(
            PictureLoader::Ready{std::move(picture), std::move(rendering), settled});
    } catch (const Error& error) {
        job.error = error.message();
    } catch (const std::bad_alloc&) {
        job.error = QStringLiteral("Nicht genug Arbeitsspeicher für dieses Bild.");
    } catch (...) {
        job.error = QStringLiteral("Das Bild kann nicht gelesen werden.");
    }
}

std::shared_ptr<const files::Folder> PictureLoader::folderOf(const QString& path) const {
    return m_folder && !m_folder->nameIn(path).isEmpty() ? m_folder : nullptr;
}

void PictureLoader::request(const QString& path, QSize box, Priority priority, bool settled) {
    const Key key{path, box};
    Entry& entry = m_entries[key];
    entry.used = ++m_clock;
    if (entry.job && entry.job->check && settled) {
        cancel(entry); // a decode for the settled rendering checks the file as well
    } else if (entry.job && (entry.job->settled || !settled)) {
        // On its way already; a more urgent request moves it up while it waits.
        const std::lock_guard lock(m_shared->lock);
        QList<std::shared_ptr<Job>>& lane = m_shared->laneOf(*entry.job);
        if (priority > entry.job->priority && lane.removeOne(entry.job)) {
            entry.job->priority = priority;
            auto at =
                std::find_if(lane.begin(), lane.end(), [&](const auto& queued) { return queued->priority < priority; });
            lane.insert(at, entry.job);
        }
        return;
    }
    if (entry.job)
        return; // a fast rendering is on its way; settling is asked for once it has arrived

    auto job = std::make_shared<Job>();
    job->key = key;
    job->folder = folderOf(path);
    job->settled = settled;
    job->priority = priority;
    const bool held = entry.ready || !entry.error.isEmpty();
    if (held && (!settled || (entry.ready && entry.ready->settled))) {
        // What is held does; a view about to show it has its file looked at again on a thread.
        if (priority != Priority::Current)
            return;
        job->check = true;
        job->expected = entry.stamp;
    } else {
        job->source = coveringPixels(path, box, settled);
        job->verifySource = job->source && priority == Priority::Current;
    }
    entry.job = job;
    enqueue(job);
    if (!job->source)
        makeRoomFor(priority);
    trim();
}

std::shared_ptr<const PictureLoader::Ready> PictureLoader::coveringPixels(const QString& path, QSize box,
                                                                          bool settled) const {
    // Of several, the pixels of the newest file (the file may have changed between two decodes).
    std::shared_ptr<const Ready> newest;
    std::optional<FileStamp> newestStamp;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it.key().path != path || it.key().box == box || !it->ready || !it->stamp)
            continue;
        const Picture& picture = it->ready->picture;
        // A settled rendering is made only from every pixel of the file.
        const bool enough =
            settled ? !picture.isPreview() && picture.image().size() == picture.size() : picture.covers(box);
        if (enough && (!newest || it->stamp->changed > newestStamp->changed)) {
            newest = it->ready;
            newestStamp = it->stamp;
        }
    }
    return newest;
}

void PictureLoader::enqueue(const std::shared_ptr<Job>& job) {
    {
        const std::lock_guard lock(m_shared->lock);
        QList<std::shared_ptr<Job>>& lane = m_shared->laneOf(*job);
        auto at = std::find_if(lane.begin(), lane.end(),
                               [&](const auto& queued) { return queued->priority < job->priority; });
        lane.insert(at, job);
        m_shared->work.notify_all(); // the thread of its lane among them
    }
    m_mostPending = qMax(m_mostPending, pending());
}

void PictureLoader::makeRoomFor(Priority priority) {
    if (priority != Priority::Current)
        return;
    std::shared_ptr<Job> settling;
    {
        const std::lock_guard lock(m_shared->lock);
        const auto decoding = std::count_if(m_shared->running.begin(), m_shared->running.end(),
                                            [](const auto& job) { return !job->source && !job->stuck; });
        if (decoding < m_width)
            return;
        for (const auto& job : m_shared->running)
            if (!job->source && job->priority == Priority::Settle && !job->cancelled) {
                settling = job;
                break;
            }
    }
    if (!settling)
        return;
    // The settle job stops at its next look at the flag and starts again once nothing else waits.
    const auto it = m_entries.find(settling->key);
    if (it == m_entries.end() || it->job != settling) {
        settling->cancelled = true;
        if (!m_stuckWatch->isActive())
            m_stuckWatch->start();
        return;
    }
    cancel(*it);
    auto again = std::make_shared<Job>();
    again->key = settling->key;
    again->folder = settling->folder;
    again->settled = true;
    again->priority = Priority::Settle;
    again->source = settling->source;
    it->job = again;
    enqueue(again);
}

void PictureLoader::replaceStuckThreads() {
    const auto now = std::chrono::steady_clock::now();
    bool watching = false;
    const std::lock_guard lock(m_shared->lock);
    for (const auto& job : m_shared->running) {
        if (job->source || !job->cancelled || job->stuck)
            continue;
        if (!job->seenCancelled)
            job->seenCancelled = now;
        if (now - *job->seenCancelled >= std::chrono::milliseconds(kStuckAfterMs))
            job->stuck = true;
        else
            watching = true;
    }
    while (m_shared->decoders - m_shared->stuck() < m_width && m_shared->decoders < m_width + kMaxSpareThreads)
        startThread(m_shared, false);
    if (!watching)
        m_stuckWatch->stop();
}

void PictureLoader::collect() {
    std::vector<std::shared_ptr<Job>> done;
    {
        const std::lock_guard lock(m_shared->lock);
        done.swap(m_shared->done);
    }
    for (const auto& job : done)
        finished(job);
    if (!done.empty() && pending() == 0)
        emit idle();
}

void PictureLoader::finished(const std::shared_ptr<Job>& job) {
    const auto it = m_entries.find(job->key);
    if (it == m_entries.end() || it->job != job)
        return; // no longer wanted
    it->job.reset();
    if (job->stale) {
        auto again = std::make_shared<Job>();
        again->key = job->key;
        again->folder = job->folder;
        again->settled = job->settled;
        again->priority = job->priority;
        it->job = again;
        enqueue(again);
        return;
    }
    if (job->unchanged) {
        emit decoded(job->key.path, job->key.box); // what is held is still the file's
        return;
    }
    if (job->ready || !it->ready || job->stamp != it->stamp) {
        it->ready = std::move(job->ready);
        it->error = job->error;
        it->stamp = job->stamp;
    }
    // A settle that failed where the fast decode worked (a picture too large to read whole) keeps
    // the fast rendering and is not asked for again: the rendering counts as settled.
    else if (!job->error.isEmpty() && job->settled) {
        Ready kept = *it->ready;
        kept.settled = true;
        it->ready = std::make_shared<const Ready>(std::move(kept));
    }
    emit decoded(job->key.path, job->key.box);
    trim();
}

void PictureLoader::cancel(Entry& entry) {
    if (!entry.job)
        return;
    entry.job->cancelled = true;
    bool running = false;
    {
        const std::lock_guard lock(m_shared->lock);
        running = !m_shared->queue.removeOne(entry.job) && !m_shared->renders.removeOne(entry.job);
    }
    if (running && !entry.job->source && !m_stuckWatch->isActive())
        m_stuckWatch->start();
    entry.job.reset();
}

void PictureLoader::trim() {
    qint64 bytes = heldBytes();
    while (m_entries.size() > kMaxEntries || bytes > kMaxBytes) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (!it->job && (oldest == m_entries.end() || it->used < oldest->used))
                oldest = it;
        if (oldest == m_entries.end())
            return;
        if (oldest->ready)
            bytes -= bytesOf(*oldest->ready);
        m_entries.erase(oldest);
    }
}

qint64 PictureLoader::heldBytes() const {
    qint64 bytes = 0;
    for (const Entry& entry : m_entries)
        if (entry.ready)
            bytes += bytesOf(*entry.ready);
    return bytes;
}

std::optional<PictureLoader::Ready> PictureLoader::held(const QString& path, QSize box) const {
    const auto it = m_entries.constFind(Key{path, box});
    if (it == m_entries.constEnd() || (!it->ready && it->error.isEmpty()) || (!it->ready && it->job && !it->job->check))
        return std::nullopt;
    if (!it->ready)
        throw Error(it->error);
    return *it->ready;
}

bool PictureLoader::holds(const QString& path, QSize box) const {
    const auto it = m_entries.constFind(Key{path, box});
    return it != m_entries.constEnd() && it->ready;
}

bool PictureLoader::isLoading(const QString& path, QSize box) const {
    const auto it = m_entries.constFind(Key{path, box});
    return it != m_entries.constEnd() && it->job;
}

void PictureLoader::retainOnly(const QStringList& paths) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (paths.contains(it.key().path)) {
            ++it;
        } else {
            cancel(*it);
            it = m_entries.erase(it);
        }
    }
}

void PictureLoader::forgetHeld() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->job)
            it->job->stale = true;
        it = it->job ? std::next(it) : m_entries.erase(it);
    }
}

void PictureLoader::cancelAllBut(const QStringList& paths) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (!paths.contains(it.key().path))
            cancel(*it);
}

void PictureLoader::withdraw(const QString& path, QSize box) {
    const auto it = m_entries.find(Key{path, box});
    if (it != m_entries.end())
        cancel(*it);
}

int PictureLoader::pending() const {
    const std::lock_guard lock(m_shared->lock);
    return static_cast<int>(m_shared->queue.size() + m_shared->renders.size()) + m_shared->busy();
}

void PictureLoader::waitForIdle() {
    const auto idle = [&] { return m_shared->queue.isEmpty() && m_shared->renders.isEmpty() && m_shared->busy() == 0; };
    for (;;) {
        {
            std::unique_lock lock(m_shared->lock);
            m_shared->changed.wait(lock, idle);
        }
        collect(); // may ask for more
        // Over once nothing is on its way and nothing finished waits to be taken: a job asked for
        // by collect() may have finished already.
        const std::lock_guard lock(m_shared->lock);
        if (idle() && m_shared->done.empty())
            return;
    }
}

} // namespace bildreigen
