#include "core/confineddecoder.h"

#include "core/decoderprotocol.h"
#include "platform/regularfile.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bildreigen {

using namespace decoding;

namespace {

using Clock = std::chrono::steady_clock;

// How long a new helper may take to say it is ready (it loads its libraries first).
constexpr int kStartMs = 10000;
// Helpers in a row that die before their first word, after which decoding confined is given up.
constexpr int kSilentHelpers = 3;
// Slices of waiting between looks at the cancel flag.
constexpr int kSliceMs = 50;

enum class Wait { Ready, TimedOut, Cancelled };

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

bool sendTask(int socket, const Task& task, int fd) {
    return sendWith(socket, &task, sizeof task, fd) == ssize_t(sizeof task); // far below any socket buffer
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

// The helper's pixels, mapped where they are: the memfd is sealed, so they cannot change.
QImage mapped(int fd, const Answer& answer) {
    struct stat info {};
    const qint64 needed = answer.bytesPerLine * answer.height;
    if (answer.width <= 0 || answer.height <= 0 || answer.bytesPerLine < qint64(answer.width) * 4 ||
        ::fstat(fd, &info) != 0 || info.st_size < needed || (::fcntl(fd, F_GET_SEALS) & F_SEAL_WRITE) == 0)
        return {};
    void* data = ::mmap(nullptr, size_t(needed), PROT_READ, MAP_SHARED, fd, 0);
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

} // namespace

ConfinedDecoder::ConfinedDecoder(Options options) : m_options(std::move(options)) {
    QString why;
    for (int i = 0; i < m_options.helpers; ++i) {
        Helper helper;
        if (!start(&helper, &why))
            break;
        m_free.push_back(helper);
    }
    m_ready = why.isEmpty() && !m_free.empty();
    if (!m_ready)
        fallBack(why);
}

bool ConfinedDecoder::isReady() const {
    const std::lock_guard lock(m_lock);
    return m_ready;
}

bool ConfinedDecoder::waitForHelpers() {
    std::vector<Helper> helpers;
    {
        const std::lock_guard lock(m_lock);
        helpers.swap(m_free);
    }
    QString why;
    bool confined = true;
    for (Helper& helper : helpers)
        if (!helper.greeted && !greet(helper, &why))
            confined = false;
    {
        const std::lock_guard lock(m_lock);
        if (confined && !m_shutDown) {
            m_free.insert(m_free.end(), helpers.begin(), helpers.end());
            helpers.clear();
        }
    }
    m_idle.notify_all();
    for (Helper& helper : helpers)
        kill(helper);
    if (!confined)
        fallBack(why);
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
        if (!m_whyNot.isEmpty())
            return;
        m_ready = false;
        m_whyNot = why.isEmpty() ? QStringLiteral("keine Hilfsprozesse") : why;
        helpers.swap(m_free);
    }
    m_idle.notify_all();
    for (Helper& helper : helpers)
        kill(helper);
    std::fprintf(stderr, "Bildreigen: Bilder werden ohne Abschirmung im eigenen Prozess gelesen (%s).\n",
                 qPrintable(m_whyNot));
}

ConfinedDecoder::~ConfinedDecoder() {
    shutDown();
}

QString ConfinedDecoder::helperBeside(const QString& programFolder) {
    const QString beside = programFolder + QStringLiteral("/bildreigen-decoder");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(BILDREIGEN_DECODER_INSTALLED));
}

bool ConfinedDecoder::start(Helper* helper, QString* why) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *why = QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3); // without close-on-exec
    const QByteArray program = files::encodeName(m_options.helper);
    QByteArray room = QByteArray::number(m_options.addressSpaceMiB);
    char option[] = "--address-space";
    char* const argv[] = {const_cast<char*>(program.constData()), m_options.addressSpaceMiB > 0 ? option : nullptr,
                          room.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        *why = QStringLiteral("%1: %2").arg(m_options.helper, QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    helper->pid = pid;
    helper->socket = ends[0];
    helper->greeted = false;
    return true;
}

bool ConfinedDecoder::greet(Helper& helper, QString* why) {
    Answer hello;
    Wait wait = Wait::Ready;
    const bool answered = readExact(helper.socket, &hello, sizeof hello, nullptr,
                                    Clock::now() + std::chrono::milliseconds(kStartMs), nullptr, &wait);
    if (answered && hello.magic == kMagic && hello.facts.status == int(jpeg::Status::Decoded)) {
        helper.greeted = true;
        return true;
    }
    QByteArray text;
    if (answered && hello.facts.status == -1 && hello.rowBytes > 0 && hello.rowBytes <= 200) {
        text.resize(hello.rowBytes);
        if (!readExact(helper.socket, text.data(), size_t(text.size()), nullptr,
                       Clock::now() + std::chrono::milliseconds(kStartMs), nullptr, &wait))
            text.clear();
    }
    *why = text.isEmpty() ? QStringLiteral("%1 meldet sich nicht").arg(m_options.helper) : QString::fromUtf8(text);
    return false;
}

void ConfinedDecoder::replace(Helper& helper) {
    const pid_t pid = helper.pid;
    kill(helper);
    Helper fresh;
    QString why;
    const bool started = start(&fresh, &why);
    {
        const std::lock_guard lock(m_lock);
        std::erase(m_busy, pid);
        if (started && !m_shutDown) {
            m_free.push_back(fresh);
            m_idle.notify_one();
            return;
        }
    }
    if (started)
        kill(fresh);
    else
        fallBack(why);
}

void ConfinedDecoder::kill(Helper& helper) {
    if (helper.pid > 0) {
        ::kill(helper.pid, SIGKILL);
        ::waitpid(helper.pid, nullptr, 0); // immediate after SIGKILL
    }
    if (helper.socket >= 0)
        ::close(helper.socket);
    helper = Helper{};
}

void ConfinedDecoder::shutDown() {
    std::vector<Helper> helpers;
    {
        const std::lock_guard lock(m_lock);
        m_shutDown = true;
        helpers.swap(m_free);
        // Busy helpers are killed too: their decodes see the socket close and end.
        for (const pid_t pid : m_busy)
            ::kill(pid, SIGKILL);
    }
    m_idle.notify_all();
    for (Helper& helper : helpers)
        kill(helper);
}

std::vector<pid_t> ConfinedDecoder::helperIds() const {
    const std::lock_guard lock(m_lock);
    std::vector<pid_t> ids = m_busy;
    for (const Helper& helper : m_free)
        ids.push_back(helper.pid);
    return ids;
}

bool ConfinedDecoder::take(Helper* helper) {
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_idle.wait(lock, [this] { return m_shutDown || !m_ready || !m_free.empty(); });
            if (m_shutDown || !m_ready)
                return false;
            *helper = m_free.back();
            m_free.pop_back();
            m_busy.push_back(helper->pid);
        }
        // One that ended while it waited (killed from outside, say) is no fault of this file.
        if (::waitpid(helper->pid, nullptr, WNOHANG) == 0)
            return true;
        Helper gone = *helper;
        gone.pid = -1; // reaped already: never signalled again (the number may be reused)
        {
            const std::lock_guard lock(m_lock);
            std::erase(m_busy, helper->pid);
            m_busy.push_back(-1); // replace() takes this place off again
        }
        replace(gone);
    }
}

void ConfinedDecoder::giveBack(const Helper& helper) {
    {
        const std::lock_guard lock(m_lock);
        std::erase(m_busy, helper.pid);
        if (!m_shutDown) {
            m_free.push_back(helper);
            m_idle.notify_one();
            return;
        }
    }
    Helper gone = helper;
    kill(gone);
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
    if (!take(&helper)) {
        const std::lock_guard lock(m_lock);
        if (m_shutDown)
            return result;
    }
    if (helper.pid < 0)
        return here();
    if (!helper.greeted) {
        QString why;
        if (!greet(helper, &why)) {
            // A helper that says it cannot confine itself, or one after another that dies before
            // its first word: decoding confined is not possible here.
            const bool refused = !why.endsWith(QLatin1String(" meldet sich nicht"));
            int silent = 0;
            {
                const std::lock_guard lock(m_lock);
                silent = refused ? 0 : ++m_silent;
            }
            if (refused || silent >= kSilentHelpers) {
                const pid_t pid = helper.pid;
                kill(helper);
                {
                    const std::lock_guard lock(m_lock);
                    std::erase(m_busy, pid);
                }
                fallBack(why);
                return here();
            }
            replace(helper);
            return result; // this file counts as unreadable, as with any helper lost
        }
        const std::lock_guard lock(m_lock);
        m_silent = 0;
    }

    Task task;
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
    }
    const std::atomic<bool>* cancelled = request ? request->cancelled : nullptr;
    // Whatever goes wrong from here on, the helper is given up and the file is unreadable.
    const auto lose = [&](jpeg::Status status) {
        replace(helper);
        jpeg::Result lost;
        lost.status = status;
        return lost;
    };
    if (!sendTask(helper.socket, task, file.descriptor()))
        return lose(jpeg::Status::Unreadable);
    // A cancelled task: the helper is asked to stop and its answers are read to their end, so it
    // can take the next task (a helper that does not stop in time is given up).
    const auto drained = [&](Helper& busy) {
        Task cancel;
        cancel.kind = TaskKind::Cancel;
        if (sendWith(busy.socket, &cancel, sizeof cancel) != ssize_t(sizeof cancel))
            return false;
        std::vector<char> skipped;
        for (;;) {
            Answer answer;
            int pixels = -1;
            Wait wait = Wait::Ready;
            const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.deadlineMs);
            if (!readExact(busy.socket, &answer, sizeof answer, &pixels, deadline, nullptr, &wait) ||
                answer.magic != kMagic)
                return false;
            if (pixels >= 0)
                ::close(pixels);
            if (answer.kind == AnswerKind::Done)
                return true;
            if (answer.kind == AnswerKind::Row) {
                skipped.resize(size_t(std::clamp<qint64>(answer.rowBytes, 0, qint64(65535) * 4)));
                if (!readExact(busy.socket, skipped.data(), skipped.size(), nullptr, deadline, nullptr, &wait))
                    return false;
            }
        }
    };
    const auto cancelledResult = [&] {
        giveBack(helper);
        jpeg::Result stopped;
        stopped.status = jpeg::Status::Cancelled;
        return stopped;
    };

    std::vector<char> row;
    qint64 rowBytes = 0; // what each row must hold, from the picture's width
    for (;;) {
        Answer answer;
        int pixels = -1;
        Wait wait = Wait::Ready;
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.deadlineMs);
        if (!readExact(helper.socket, &answer, sizeof answer, &pixels, deadline, cancelled, &wait) ||
            answer.magic != kMagic || !knownStatus(answer.facts.status)) {
            if (pixels >= 0)
                ::close(pixels);
            if (wait == Wait::Cancelled && drained(helper))
                return cancelledResult();
            return lose(wait == Wait::Cancelled ? jpeg::Status::Cancelled : jpeg::Status::Unreadable);
        }
        if (answer.kind != AnswerKind::Done && pixels >= 0) {
            ::close(pixels); // pixels come with the last answer only
            pixels = -1;
        }
        if (answer.kind == AnswerKind::RowStart && request && request->rows && rowBytes == 0) {
            const jpeg::Result start = resultOf(answer.facts);
            if (start.status != jpeg::Status::Decoded)
                return lose(jpeg::Status::Unreadable);
            rowBytes = qint64(start.header.stored.width()) * 4;
            if (!request->rows->begin(start.header))
                return lose(jpeg::Status::Stopped);
            continue;
        }
        if (answer.kind == AnswerKind::Row && rowBytes > 0 && answer.rowBytes == rowBytes) {
            row.resize(size_t(answer.rowBytes));
            if (!readExact(helper.socket, row.data(), row.size(), nullptr, deadline, nullptr, &wait))
                return lose(jpeg::Status::Unreadable);
            if (!request->rows->row(reinterpret_cast<const QRgb*>(row.data())))
                return lose(jpeg::Status::Stopped);
            continue;
        }
        if (answer.kind != AnswerKind::Done) {
            if (pixels >= 0)
                ::close(pixels);
            return lose(jpeg::Status::Unreadable);
        }
        result = resultOf(answer.facts);
        if (pixels >= 0) {
            result.image = mapped(pixels, answer);
            ::close(pixels);
            if (result.image.isNull())
                result.status = jpeg::Status::Unreadable;
            else if (answer.facts.srgb)
                result.image.setColorSpace(QColorSpace(QColorSpace::SRgb));
        } else if (result.status == jpeg::Status::Decoded && task.kind == TaskKind::Decode) {
            result.status = jpeg::Status::Unreadable; // a decode without pixels
        }
        giveBack(helper);
        return result;
    }
}

} // namespace bildreigen
