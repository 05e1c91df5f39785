#include "core/confineddecoder.h"

#include "core/decoderprotocol.h"
#include "platform/helperprocess.h"
#include "platform/regularfile.h"

#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iterator>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bildreigen {

using namespace decoding;

namespace {

using Clock = std::chrono::steady_clock;

// How long a new helper may take to say it is ready (it loads its libraries and warms up first).
constexpr int kStartMs = 10000;
// Helpers in a row that die before their first word, after which this system is taken to be
// unable to run them (only before any helper has run confined).
constexpr int kSilentHelpers = 3;
// Slices of waiting between looks at the cancel flag.
constexpr int kSliceMs = 50;
// Processor time one task may take (a 120-megapixel progressive photo needs about two seconds).
constexpr int kTaskSeconds = 30;
// Where bubblewrap is installed (Debian's package bubblewrap).
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
// The one variable a helper gets: the picture-sized blocks it allocates go in huge pages where the
// system offers them (a progressive photo's coefficients take 72 MB and more, and every fresh 4 KB
// page of them costs a fault and a clearing of its own).
constexpr const char* kTunables = "glibc.malloc.hugetlb=1";
// The helper's descriptors: its socket, and bubblewrap's report.
constexpr int kSocketFd = 3;
constexpr int kInfoFd = 4;

enum class Wait { Ready, TimedOut, Cancelled };

// Closes a descriptor when it goes out of scope (-1: none).
struct Descriptor {
    int fd;
    explicit Descriptor(int owned) : fd(owned) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Waits until `fd` can be read, until `deadline`, looking at `cancelled` between slices.
Wait waitReadable(int fd, Clock::time_point deadline, const std::atomic<bool>* cancelled) {
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return Wait::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Wait::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::min<long long>(left, kSliceMs)));
        if (n > 0)
            return Wait::Ready;
        if (n < 0 && errno != EINTR)
            return Wait::Ready; // the read that follows reports the error
    }
}

// Reads exactly `size` bytes (and a descriptor sent with them into `fd`, when asked for).
bool readExact(int socket, void* data, size_t size, int* fd, Clock::time_point deadline,
               const std::atomic<bool>* cancelled, Wait* why) {
    auto* to = static_cast<char*>(data);
    while (size > 0) {
        *why = waitReadable(socket, deadline, cancelled);
        if (*why != Wait::Ready)
            return false;
        const ssize_t n = receiveWith(socket, to, size, fd, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        to += n;
        size -= size_t(n);
    }
    return true;
}

// Sends the task with its file and the memfd for its pixels (`pixels`, -1 for none), then the
// screen's profile that follows it (`profile`, of task.screenProfileBytes); a helper that takes
// none of it before `deadline` has failed.
bool sendTask(int socket, const Task& task, int fd, int pixels, const char* profile, Clock::time_point deadline) {
    const int fds[2] = {fd, pixels};
    if (sendWith(socket, &task, sizeof task, fds, pixels >= 0 ? 2 : 1) !=
        ssize_t(sizeof task)) // far below any socket buffer
        return false;
    for (size_t sent = 0; sent < size_t(task.screenProfileBytes);) {
        const ssize_t n =
            ::send(socket, profile + sent, size_t(task.screenProfileBytes) - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{socket, POLLOUT, 0};
        if (left <= 0 || ::poll(&p, 1, int(std::min<long long>(left, kSliceMs))) < 0)
            return false;
    }
    return true;
}

struct Mapping {
    void* data;
    size_t size;
};

void unmap(void* info) {
    auto* mapping = static_cast<Mapping*>(info);
    ::munmap(mapping->data, mapping->size);
    delete mapping;
}

// The helper's pixels, mapped where they are, when they are what was asked for: `fd` the task's
// memfd, sealed here against writing, growing and shrinking (so they can neither change nor vanish
// under the mapping; sealing fails while the helper still maps it for writing), holding exactly a
// picture of `size` in rows of width x 4 bytes.
QImage mapped(int fd, const Answer& answer, QSize size) {
    if (fd < 0 || size.isEmpty() || answer.width != size.width() || answer.height != size.height() ||
        answer.bytesPerLine != qint64(size.width()) * 4)
        return {};
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return {};
    const qint64 needed = answer.bytesPerLine * answer.height; // both at most 65535 x 8: no overflow
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != needed)
        return {};
    void* data = ::mmap(nullptr, size_t(needed), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED)
        return {};
    return QImage(static_cast<const uchar*>(data), answer.width, answer.height, answer.bytesPerLine,
                  QImage::Format_RGB32, unmap, new Mapping{data, size_t(needed)});
}

jpeg::Result resultOf(const Facts& facts) {
    jpeg::Result result;
    result.status = jpeg::Status(facts.status);
    result.header.stored = QSize(facts.storedWidth, facts.storedHeight);
    result.header.orientation = facts.orientation;
    result.header.progressive = facts.progressive != 0;
    result.preview = facts.preview != 0;
    // The helper may be what a hostile file took over: facts no JPEG can have make the file
    // unreadable rather than reach the rest of the program.
    const auto inRange = [](int value, int low, int high) { return value >= low && value <= high; };
    if (result.status == jpeg::Status::Decoded &&
        !(inRange(facts.storedWidth, 1, 65535) && inRange(facts.storedHeight, 1, 65535) &&
          inRange(facts.orientation, 1, 8)))
        result.status = jpeg::Status::Unreadable;
    return result;
}

bool knownStatus(int status) {
    return status >= int(jpeg::Status::Decoded) && status <= int(jpeg::Status::Cancelled);
}

// The one size a decode of `header` for `request` can have, or a coarser scale's when those are
// allowed (`scale` 0, 1, 2, ...: the request's denominator doubled that often), as libjpeg scales
// (see jpeg::engine::scaledSize()); upright.
QSize expectedSize(const jpeg::Header& header, const jpeg::Request& request, int scale) {
    const QSize averagedStored = header.swapsSides() ? request.averagedTo.transposed() : request.averagedTo;
    if (!averagedStored.isEmpty() && averagedStored.width() <= header.stored.width() &&
        averagedStored.height() <= header.stored.height())
        return scale == 0 ? request.averagedTo : QSize();
    int denominator = qBound(1, request.denominator, 8);
    for (int i = 0; i < scale; ++i) {
        if (denominator >= 8)
            return {};
        denominator *= 2;
    }
    const jpeg::engine::Size scaled =
        jpeg::engine::scaledSize({header.stored.width(), header.stored.height()}, denominator);
    const QSize stored(scaled.width, scaled.height);
    return header.swapsSides() ? stored.transposed() : stored;
}

// Whether a picture of `size` is one that `request` on `header` may give.
bool fitsRequest(QSize size, const jpeg::Header& header, const jpeg::Request& request) {
    // No side of a JPEG's picture, at any scale, is longer than its frame's 65535.
    constexpr int kLongestSide = 65535;
    if (size.width() < 1 || size.height() < 1 || size.width() > kLongestSide || size.height() > kLongestSide ||
        qint64(size.width()) * size.height() * 4 > request.budget.output)
        return false;
    for (int scale = 0; scale <= (request.coarserOverBudget ? 3 : 0); ++scale)
        if (size == expectedSize(header, request, scale))
            return true;
    return false;
}

} // namespace

ConfinedDecoder::ConfinedDecoder(Options options) : m_options(std::move(options)) {
    m_spawner = std::thread([this] { spawnerLoop(); });
    m_spawnerId = m_spawner.get_id();
    if (!m_options.signal)
        m_options.signal = [](pid_t pid, int number) { return ::kill(pid, number); };
    if (m_options.fence == Fence::Namespaces && ::access(kBubblewrap, X_OK) == 0)
        m_bwrap = QString::fromLatin1(kBubblewrap);
    QString why;
    const int ahead = m_options.startAhead > 0 ? std::min(m_options.startAhead, m_options.helpers) : m_options.helpers;
    for (int i = 0; i < ahead; ++i) {
        Helper helper;
        if (!start(&helper, &why))
            break;
        const std::lock_guard lock(m_lock);
        m_free.push_back(helper);
        ++m_live;
    }
    // A helper that cannot be started at all (not installed): nothing here can confine. A system
    // short of processes or descriptors for a moment is no such thing: the next file tries again,
    // and the files meanwhile are unreadable.
    bool shortage = false;
    {
        const std::lock_guard lock(m_lock);
        shortage = m_lastStartShort;
    }
    if (m_free.empty() && !shortage)
        fallBack(why);
}

bool ConfinedDecoder::isReady() const {
    const std::lock_guard lock(m_lock);
    return !m_unconfined;
}

bool ConfinedDecoder::inNamespaces() const {
    const std::lock_guard lock(m_lock);
    return !m_bwrap.isEmpty();
}

bool ConfinedDecoder::waitForHelpers() {
    // Until every idle helper has said it runs confined: a helper given back may have a spare
    // started behind it, which is waited for in the next round.
    for (int round = 0; round < 4; ++round) {
        settle(); // helpers being replaced or started are there first
        std::vector<Helper> helpers;
        {
            const std::lock_guard lock(m_lock);
            if (std::all_of(m_free.begin(), m_free.end(), [](const Helper& h) { return h.greeted; }))
                break;
            helpers.swap(m_free);
            for (const Helper& helper : helpers)
                m_busy.push_back(helper.pid);
        }
        for (Helper& helper : helpers) {
            QString why;
            if (helper.greeted)
                giveBack(helper);
            else if (greet(helper, &why) == Greeting::Confined)
                giveBack(helper);
            else
                replace(helper);
        }
    }
    settle();
    return isReady();
}

QString ConfinedDecoder::whyNot() const {
    const std::lock_guard lock(m_lock);
    return m_whyNot;
}

void ConfinedDecoder::fallBack(const QString& why) {
    std::vector<Helper> helpers;
    {
        const std::lock_guard lock(m_lock);
        if (m_unconfined)
            return;
        m_unconfined = true;
        m_whyNot = why.isEmpty() ? QStringLiteral("keine Hilfsprozesse") : why;
        helpers.swap(m_free);
        for (const Helper& helper : helpers)
            m_busy.push_back(helper.pid);
    }
    m_idle.notify_all();
    for (Helper& helper : helpers)
        kill(helper);
    std::fprintf(stderr, "Bildreigen: Bilder werden ohne Abschirmung im eigenen Prozess gelesen (%s).\n",
                 qPrintable(m_whyNot));
    if (m_options.unconfined)
        m_options.unconfined(m_whyNot);
}

ConfinedDecoder::~ConfinedDecoder() {
    shutDown();
    {
        const std::lock_guard lock(m_jobsLock);
        m_jobsOver = true;
    }
    m_jobsReady.notify_all();
    m_spawner.join(); // after the reaps still posted: every helper was killed already
}

void ConfinedDecoder::spawnerLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_jobsLock);
            // Now and then without work too: helpers that served a file and wait too long go.
            if (!m_jobsReady.wait_for(lock, std::chrono::milliseconds(500),
                                      [this] { return m_jobsOver || !m_jobs.empty(); })) {
                lock.unlock();
                topUp(false);
                continue;
            }
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

bool ConfinedDecoder::post(std::function<void()> job) {
    {
        const std::lock_guard lock(m_jobsLock);
        if (m_jobsOver)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_jobsReady.notify_one();
    return true;
}

void ConfinedDecoder::settle() {
    if (onSpawner())
        return;
    std::promise<void> done;
    std::future<void> over = done.get_future();
    if (post([&done] { done.set_value(); }))
        over.wait();
}

QString ConfinedDecoder::helperBeside(const QString& programFolder) {
    const QString beside = programFolder + QStringLiteral("/bildreigen-decoder");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(BILDREIGEN_DECODER_INSTALLED));
}

int ConfinedDecoder::signal(pid_t pid, int number) const {
    if (pid <= 0) // never a process group, never every process
        return -1;
    return m_options.signal(pid, number);
}

bool ConfinedDecoder::start(Helper* helper, QString* why) {
    if (onSpawner())
        return startHere(helper, why);
    std::promise<bool> done;
    std::future<bool> started = done.get_future();
    if (!post([&] { done.set_value(startHere(helper, why)); }))
        return false; // going away
    return started.get();
}

bool ConfinedDecoder::startHere(Helper* helper, QString* why) {
    {
        const std::lock_guard lock(m_lock);
        if (m_shutDown)
            return false;
    }
    // A system short of processes or memory for a moment (EAGAIN, ENOMEM) is tried again.
    for (const int pauseMs : {0, 20, 100, 400}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        int error = 0;
        const bool started = startOnce(helper, why, &error);
        const bool shortage = error == EAGAIN || error == ENOMEM || error == EMFILE || error == ENFILE;
        {
            const std::lock_guard lock(m_lock);
            m_lastStartShort = !started && shortage;
        }
        if (started)
            return true;
        if (!shortage)
            return false;
    }
    return false;
}

bool ConfinedDecoder::startOnce(Helper* helper, QString* why, int* error) {
    helperprocess::Launch launch;
    {
        const std::lock_guard lock(m_lock);
        launch.bubblewrap = m_bwrap.toLocal8Bit();
    }
    launch.program = files::encodeName(m_options.helper);
    launch.tunables = kTunables;
    launch.addressSpaceMiB = m_options.addressSpaceMiB;
    launch.socketFd = kSocketFd;
    launch.infoFd = kInfoFd;
    helperprocess::Started started;
    if (!helperprocess::start(launch, &started, error, why))
        return false;
    *helper = Helper{};
    helper->pid = started.pid;
    helper->inner = launch.bubblewrap.isEmpty() ? started.pid : -1;
    helper->socket = started.socket;
    helper->info = started.info;
    const std::lock_guard lock(m_lock);
    helper->folder = m_folder;
    return true;
}

ConfinedDecoder::Greeting ConfinedDecoder::greet(Helper& helper, QString* why) {
    Answer hello;
    Wait wait = Wait::Ready;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    const bool answered = readExact(helper.socket, &hello, sizeof hello, nullptr, deadline, nullptr, &wait);
    if (answered && hello.magic == kMagic && hello.facts.status == int(jpeg::Status::Decoded)) {
        // Bubblewrap has said which process the helper is before the helper could say anything.
        if (helper.info >= 0) {
            const pid_t inner = helperprocess::childOf(std::exchange(helper.info, -1));
            if (inner > 0) {
                helper.inner = inner;
                helper.pidfd = helperprocess::pidfdOf(inner);
            }
        }
        helper.greeted = true;
        const std::lock_guard lock(m_lock);
        m_everConfined = true;
        m_silent = 0;
        if (helper.inner > 0)
            m_inner.push_back(helper.inner);
        return Greeting::Confined;
    }
    QByteArray text;
    if (answered && hello.magic == kMagic && hello.facts.status == -1 && hello.rowBytes > 0 && hello.rowBytes <= 200) {
        text.resize(hello.rowBytes);
        if (!readExact(helper.socket, text.data(), size_t(text.size()), nullptr, deadline, nullptr, &wait))
            text.clear();
    }
    if (!text.isEmpty()) {
        *why = QString::fromUtf8(text);
        return Greeting::Refused;
    }
    *why = QStringLiteral("%1 meldet sich nicht").arg(m_options.helper);
    return Greeting::Silent;
}

void ConfinedDecoder::limit(const Helper& helper, qint64 fileBytes) {
    // The helper's number is only ours to use while it runs (see helperprocess::stillOurs()).
    if (helperprocess::stillOurs(helper.inner, helper.pid, helper.pidfd))
        helperprocess::limitTask(helper.inner, fileBytes, kTaskSeconds);
}

void ConfinedDecoder::replace(Helper& helper) {
    if (onSpawner()) {
        replaceHere(helper);
        return;
    }
    // Stopped now; its place stays counted until the starting thread has filled it anew.
    if (helper.pid > 0)
        signal(helper.pid, SIGKILL);
    Helper gone = std::exchange(helper, Helper{});
    if (!post([this, gone]() mutable { replaceHere(gone); }))
        kill(gone);
}

void ConfinedDecoder::replaceHere(Helper& helper) {
    // The place of the one given up stays taken until its successor fills it: a decode waiting
    // meanwhile does not start one of its own beside it.
    const bool held = helper.pid > 0;
    kill(helper, true);
    {
        const std::lock_guard lock(m_lock);
        if (!held) {
            if (m_live >= m_options.helpers)
                return; // every place is filled already
            ++m_live;
        }
    }
    Helper fresh;
    QString why;
    if (!start(&fresh, &why)) {
        {
            const std::lock_guard lock(m_lock);
            --m_live;
        }
        m_idle.notify_all();
        return; // take() starts one when it is next needed
    }
    {
        const std::lock_guard lock(m_lock);
        if (!m_shutDown && !m_unconfined) {
            m_free.push_back(fresh);
            m_idle.notify_one();
            return;
        }
        m_busy.push_back(fresh.pid);
    }
    kill(fresh);
}

void ConfinedDecoder::kill(Helper& helper, bool keepPlace) {
    if (helper.pid > 0) {
        // Signalled while it is still in the busy list (so shutDown() may signal it too), and taken
        // off it before it is reaped: a number that is reaped may be another process's.
        signal(helper.pid, SIGKILL);
        {
            const std::lock_guard lock(m_lock);
            std::erase(m_busy, helper.pid);
            std::erase(m_inner, helper.inner);
            if (!keepPlace)
                --m_live;
        }
        // Immediate after SIGKILL; reaped where it was started.
        if (onSpawner() || !post([pid = helper.pid] { helperprocess::reap(pid); }))
            helperprocess::reap(helper.pid);
        m_idle.notify_all();
    }
    for (const int fd : {helper.socket, helper.info, helper.pidfd})
        if (fd >= 0)
            ::close(fd);
    helper = Helper{};
}

void ConfinedDecoder::shutDown() {
    std::vector<Helper> helpers;
    {
        const std::lock_guard lock(m_lock);
        m_shutDown = true;
        helpers.swap(m_free);
        // Busy helpers are killed too: their decodes see the socket close and end, and reap them.
        for (const pid_t pid : m_busy)
            signal(pid, SIGKILL);
        for (const Helper& helper : helpers)
            m_busy.push_back(helper.pid);
    }
    m_idle.notify_all();
    for (Helper& helper : helpers)
        kill(helper);
}

std::vector<pid_t> ConfinedDecoder::helperIds() const {
    const std::lock_guard lock(m_lock);
    std::vector<pid_t> ids = m_inner;
    for (const Helper& helper : m_free)
        if (helper.inner > 0 && std::find(ids.begin(), ids.end(), helper.inner) == ids.end())
            ids.push_back(helper.inner);
    return ids;
}

std::vector<pid_t> ConfinedDecoder::processIds() const {
    const std::lock_guard lock(m_lock);
    std::vector<pid_t> ids = m_busy;
    for (const Helper& helper : m_free)
        ids.push_back(helper.pid);
    for (const pid_t inner : m_inner)
        if (std::find(ids.begin(), ids.end(), inner) == ids.end())
            ids.push_back(inner);
    return ids;
}

void ConfinedDecoder::newFolder(const QString& folder) {
    std::vector<Helper> stale;
    {
        const std::lock_guard lock(m_lock);
        if (folder == m_folderPath)
            return;
        m_folderPath = folder;
        ++m_folder;
        // Helpers that have seen no file yet serve the new folder as they are.
        for (Helper& helper : m_free)
            if (!helper.served)
                helper.folder = m_folder;
        const auto servedOne = std::partition(m_free.begin(), m_free.end(), [](const Helper& h) { return !h.served; });
        stale.assign(servedOne, m_free.end());
        m_free.erase(servedOne, m_free.end());
        for (const Helper& helper : stale)
            m_busy.push_back(helper.pid);
    }
    // Idle helpers are replaced now, so that fresh ones are ready by the time the new folder's
    // first picture is asked for; busy ones when they are given back.
    for (Helper& helper : stale)
        replace(helper);
}

bool ConfinedDecoder::take(Helper* helper, const files::Identity& file) {
    for (;;) {
        bool startOne = false;
        {
            std::unique_lock lock(m_lock);
            const auto usable = [&] {
                const auto same = std::find_if(m_free.begin(), m_free.end(), [&](const Helper& h) {
                    return h.served && h.device == file.device && h.inode == file.inode;
                });
                if (same != m_free.end())
                    return same;
                return std::find_if(m_free.begin(), m_free.end(), [](const Helper& h) { return !h.served; });
            };
            // Every place taken, and none of them for this file: a fresh one takes the place of
            // one that served another file.
            if (usable() == m_free.end() && m_live >= places())
                post([this] { topUp(); });
            m_idle.wait(lock,
                        [&] { return m_shutDown || m_unconfined || usable() != m_free.end() || m_live < places(); });
            if (m_shutDown || m_unconfined)
                return false;
            const auto found = usable();
            if (found != m_free.end()) {
                *helper = *found;
                m_free.erase(found);
            } else {
                startOne = true;
                ++m_live; // this place is taken while it starts
            }
        }
        post([this] { topUp(); }); // a fresh one for the next file
        if (startOne) {
            QString why;
            const bool started = start(helper, &why);
            bool late = false;
            {
                const std::lock_guard lock(m_lock);
                if (!started) {
                    --m_live;
                    m_idle.notify_all();
                    return false; // this file is unreadable; the next one tries again
                }
                m_busy.push_back(helper->pid);
                late = m_shutDown;
            }
            if (!late)
                return true;
            kill(*helper); // shut down while it started
            return false;
        }
        {
            const std::lock_guard lock(m_lock);
            m_busy.push_back(helper->pid);
        }
        // One that ended while it waited (killed from outside, say) is no fault of this file: it is
        // replaced. Looked at without reaping it, so its number stays ours until kill() reaps it.
        // The helper itself is looked at too: bubblewrap around it ends a moment after it.
        const bool ended = helperprocess::hasEnded(helper->pid, helper->pidfd);
        unsigned folder = 0;
        {
            const std::lock_guard lock(m_lock);
            folder = m_folder;
        }
        if (!ended && helper->folder == folder)
            return true;
        replace(*helper);
    }
}

void ConfinedDecoder::giveBack(const Helper& helper) {
    {
        const std::lock_guard lock(m_lock);
        if (!m_shutDown && !m_unconfined && helper.folder == m_folder) {
            std::erase(m_busy, helper.pid);
            m_free.push_back(helper);
            m_free.back().idleSince = std::chrono::steady_clock::now();
            m_idle.notify_all();
            // A decode waiting while every place was taken gets a fresh helper in this one's place.
            post([this] { topUp(); });
            return;
        }
    }
    Helper gone = helper;
    replace(gone); // starts nothing once shut down
}

void ConfinedDecoder::topUp(bool startSpares) {
    // How long a helper that served a file waits for that file to be asked for again (the settled
    // picture after the first paint, the large view) before it is retired.
    constexpr auto kServedPatience = std::chrono::seconds(3);
    // Fresh helpers kept waiting: one, so the next file does not wait for a start. A second decode
    // at the same moment starts its own; more spares would take the processor from the window and
    // the picture at a launch.
    constexpr qsizetype kSpares = 1;
    // A helper that kept anything back after its answer (a memfd, memory) is not kept.
    std::vector<Helper> served;
    {
        const std::lock_guard lock(m_lock);
        std::copy_if(m_free.begin(), m_free.end(), std::back_inserter(served),
                     [](const Helper& h) { return h.served; });
    }
    for (const Helper& idle : served) {
        if (holdsNothing(idle))
            continue;
        Helper retired;
        {
            const std::lock_guard lock(m_lock);
            const auto still =
                std::find_if(m_free.begin(), m_free.end(), [&](const Helper& h) { return h.pid == idle.pid; });
            if (still == m_free.end())
                continue; // taken meanwhile: looked at again when given back
            retired = *still;
            m_free.erase(still);
            m_busy.push_back(retired.pid);
        }
        kill(retired);
    }
    for (;;) {
        enum class Step { Retire, Start, Swap } step = Step::Start;
        Helper retired;
        {
            const std::lock_guard lock(m_lock);
            if (m_shutDown || m_unconfined)
                return;
            const auto now = std::chrono::steady_clock::now();
            const auto expired = std::find_if(m_free.begin(), m_free.end(), [&](const Helper& h) {
                return h.served && now - h.idleSince > kServedPatience;
            });
            const auto fresh = std::count_if(m_free.begin(), m_free.end(), [](const Helper& h) { return !h.served; });
            const auto oldestServed =
                std::find_if(m_free.begin(), m_free.end(), [](const Helper& h) { return h.served; });
            if (expired != m_free.end()) {
                step = Step::Retire;
                retired = *expired;
                m_free.erase(expired);
                m_busy.push_back(retired.pid);
            } else if (!startSpares || fresh + m_sparesStarting >= kSpares) {
                return;
            } else if (m_live < places()) {
                ++m_live;
                ++m_sparesStarting;
            } else if (oldestServed != m_free.end()) {
                step = Step::Swap; // its place goes to a fresh one
                retired = *oldestServed;
                m_free.erase(oldestServed);
                m_busy.push_back(retired.pid);
                ++m_sparesStarting;
            } else {
                return;
            }
        }
        if (step == Step::Retire) {
            kill(retired);
            continue;
        }
        if (step == Step::Swap)
            kill(retired, true);
        Helper fresh;
        QString why;
        const bool started = startHere(&fresh, &why);
        {
            const std::lock_guard lock(m_lock);
            --m_sparesStarting;
            if (!started) {
                --m_live;
                m_idle.notify_all();
                return;
            }
            if (!m_shutDown && !m_unconfined) {
                m_free.push_back(fresh);
                m_idle.notify_all();
                continue;
            }
            m_busy.push_back(fresh.pid);
        }
        kill(fresh);
        return;
    }
}

bool ConfinedDecoder::holdsNothing(const Helper& helper) const {
    // Only where the helper's own number is known and still ours (see limit()).
    if (!helperprocess::stillOurs(helper.inner, helper.pid, helper.pidfd))
        return true;
    // Once it waits for its next task: right after its answer it is still giving back what the
    // decode took (one that never waits is ended by its processor time). Standard input and
    // output (the null device) and the socket, nothing else.
    const helperprocess::Holdings holdings = helperprocess::holdingsOf(helper.inner, kSocketFd);
    if (holdings.running)
        return true;
    if (holdings.extraDescriptors)
        return false;
    if (!holdings.known)
        return true;
    // Between tasks a helper gives back what its decode took (malloc_trim): a few MiB at most.
    constexpr long long kIdleKiB = 64 * 1024;
    return holdings.threads <= 1 && holdings.residentKiB <= kIdleKiB;
}

jpeg::Result ConfinedDecoder::readHeader(files::ReadOnlyFile& file) {
    return run(file, nullptr);
}

jpeg::Result ConfinedDecoder::decode(files::ReadOnlyFile& file, const jpeg::Request& request) {
    return run(file, &request);
}

jpeg::Result ConfinedDecoder::run(files::ReadOnlyFile& file, const jpeg::Request* request) {
    jpeg::Result result; // Unreadable
    const auto here = [&] { return request ? jpeg::decodeHere(file, *request) : jpeg::readHeaderHere(file); };
    Helper helper;
    if (!take(&helper, file.identity())) {
        const std::lock_guard lock(m_lock);
        if (m_unconfined && !m_shutDown)
            return here(); // this system cannot confine a helper at all
        return result;
    }
    if (!helper.greeted) {
        QString why;
        const Greeting greeting = greet(helper, &why);
        if (greeting != Greeting::Confined) {
            bool everConfined = false, namespaces = false;
            int silent = 0;
            {
                const std::lock_guard lock(m_lock);
                everConfined = m_everConfined;
                namespaces = !m_bwrap.isEmpty();
                silent = greeting == Greeting::Silent ? ++m_silent : 0;
            }
            kill(helper);
            if (!everConfined && namespaces && greeting == Greeting::Silent) {
                // Bubblewrap could not make the namespaces (a kernel that does not let unprivileged
                // processes have them): the helpers run behind their filter alone.
                std::fprintf(stderr, "Bildreigen: Hilfsprozesse laufen ohne eigene Namensräume (bwrap).\n");
                {
                    const std::lock_guard lock(m_lock);
                    m_bwrap.clear();
                    m_silent = 0;
                }
                return run(file, request);
            }
            if (!everConfined && (greeting == Greeting::Refused || silent >= kSilentHelpers)) {
                fallBack(why); // this system cannot confine a helper at all
                return here();
            }
            // After helpers have run confined, one that cannot is a fault, never a reason to
            // decode unconfined: this file is unreadable, and the next one gets a fresh helper.
            Helper none;
            replace(none);
            return result;
        }
    }

    Task task;
    {
        const std::lock_guard lock(m_lock);
        task.id = ++m_nextTask == 0 ? ++m_nextTask : m_nextTask;
    }
    task.kind = !request ? TaskKind::Header : request->rows ? TaskKind::Rows : TaskKind::Decode;
    if (request) {
        task.denominator = request->denominator;
        task.averagedWidth = request->averagedTo.width();
        task.averagedHeight = request->averagedTo.height();
        task.working = request->budget.working;
        task.output = request->budget.output;
        task.scans = request->budget.scans;
        task.preview = request->preview;
        task.coarserOverBudget = request->coarserOverBudget;
        if (task.kind == TaskKind::Decode && request->screenProfile.size() <= kMaxScreenProfileBytes)
            task.screenProfileBytes = std::int32_t(request->screenProfile.size());
    }
    // Only a decode to a picture writes a memfd, and no larger than its budget.
    limit(helper, task.kind == TaskKind::Decode ? request->budget.output : 0);
    // Whatever goes wrong from here on, the helper is given up and the file is unreadable.
    const auto lose = [&](jpeg::Status status) {
        replace(helper);
        jpeg::Result lost;
        lost.status = status;
        return lost;
    };
    // A decode to a picture writes it into a memfd of this side's, sent with the task.
    const Descriptor pixels(
        task.kind == TaskKind::Decode ? ::memfd_create("bildreigen-bild", MFD_CLOEXEC | MFD_ALLOW_SEALING) : -1);
    if (task.kind == TaskKind::Decode && pixels.fd < 0) {
        giveBack(helper);
        return result; // no room for the picture here
    }
    helper.served = true;
    helper.device = file.identity().device;
    helper.inode = file.identity().inode;
    // One deadline for the whole task: the helper's time, not the time this side spends with its
    // rows, counts against it.
    auto deadline = Clock::now() + std::chrono::milliseconds(m_options.deadlineMs);
    if (!sendTask(helper.socket, task, file.descriptor(), pixels.fd,
                  request ? request->screenProfile.constData() : nullptr, deadline))
        return lose(jpeg::Status::Unreadable);
    const TaskOutcome outcome = readAnswers(helper.socket, task, request, pixels.fd, deadline);
    if (outcome.ending == TaskEnding::Lost)
        return lose(outcome.result.status);
    giveBack(helper);
    return outcome.result;
}

TaskOutcome readAnswers(int socket, const Task& task, const jpeg::Request* request, int pixels,
                        Clock::time_point deadline) {
    const std::atomic<bool>* cancelled = request ? request->cancelled : nullptr;
    const auto lost = [](jpeg::Status status) {
        TaskOutcome outcome{TaskEnding::Lost, {}};
        outcome.result.status = status;
        return outcome;
    };
    jpeg::Result result;
    // The next answer of this task; one that carries a descriptor is refused (and it is closed).
    const auto next = [&](Answer* answer, const std::atomic<bool>* stop, Wait* wait) {
        return readExact(socket, answer, sizeof *answer, nullptr, deadline, stop, wait) && answer->magic == kMagic &&
               answer->task == task.id && knownStatus(answer->facts.status);
    };
    std::vector<char> row;
    qint64 rowBytes = 0; // what each row must hold, from the picture's width
    int rowsLeft = -1;   // rows still to come, once they have started
    for (;;) {
        Answer answer;
        Wait wait = Wait::Ready;
        // A cancelled task's helper is given up at once rather than asked to stop: it looks for a
        // cancel only between its file's chunks (a progressive photo's last pass reads none), and
        // it would serve nothing but that file again anyway.
        if (!next(&answer, cancelled, &wait))
            return lost(wait == Wait::Cancelled ? jpeg::Status::Cancelled : jpeg::Status::Unreadable);
        if (answer.kind == AnswerKind::RowStart && task.kind == TaskKind::Rows && rowsLeft < 0) {
            const jpeg::Result start = resultOf(answer.facts);
            if (start.status != jpeg::Status::Decoded)
                return lost(jpeg::Status::Unreadable);
            rowBytes = qint64(start.header.stored.width()) * 4;
            rowsLeft = start.header.stored.height();
            const auto mine = Clock::now();
            if (!request->rows->begin(start.header))
                return lost(jpeg::Status::Stopped);
            deadline += Clock::now() - mine;
            continue;
        }
        if (answer.kind == AnswerKind::Row && rowsLeft > 0 && answer.rowBytes == rowBytes) {
            row.resize(size_t(answer.rowBytes));
            if (!readExact(socket, row.data(), row.size(), nullptr, deadline, cancelled, &wait))
                return lost(wait == Wait::Cancelled ? jpeg::Status::Cancelled : jpeg::Status::Unreadable);
            --rowsLeft;
            const auto mine = Clock::now();
            if (!request->rows->row(reinterpret_cast<const QRgb*>(row.data())))
                return lost(jpeg::Status::Stopped);
            deadline += Clock::now() - mine;
            continue;
        }
        if (answer.kind != AnswerKind::Done)
            return lost(jpeg::Status::Unreadable); // out of order, a row too many or of another width
        result = resultOf(answer.facts);
        // Only this side cancels a task: a helper that says so unasked has failed.
        if (result.status == jpeg::Status::Cancelled && !(cancelled && cancelled->load()))
            return lost(jpeg::Status::Unreadable);
        const bool decoded = result.status == jpeg::Status::Decoded;
        if (task.kind == TaskKind::Rows && decoded && rowsLeft != 0)
            return lost(jpeg::Status::Unreadable); // "done" before every row came
        // A first paint only where one was asked for.
        if (task.kind == TaskKind::Decode && decoded && result.preview && !request->preview)
            return lost(jpeg::Status::Unreadable);
        if (task.kind == TaskKind::Decode && decoded) {
            const QSize size(answer.width, answer.height);
            if (fitsRequest(size, result.header, *request))
                result.image = mapped(pixels, answer, size);
            if (result.image.isNull())
                return lost(jpeg::Status::Unreadable); // no pixels, or not those asked for
            if (answer.facts.srgb && task.screenProfileBytes == 0)
                result.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        }
        return {TaskEnding::Answered, result};
    }
}

} // namespace bildreigen
