/*
 * Gives Qt's writers a random-access device whose bytes go to storage::Replacement instead of
 * straight to a file. open() starts the replacement, writeData() gathers neighbouring writes into
 * one piece, and sendPending() passes that piece on with its offset. The first failed write, copy
 * or commit sets m_failed, which blocks later steps until open() succeeds in starting over.
 */
#include "platform/savefile.h"

#include "platform/regularfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bildreigen::files {

namespace {
// Bytes gathered before they are sent: writers write rows and small headers.
constexpr qint64 kGathered = 64 * 1024;
} // namespace

SaveFile::SaveFile(const QString& path, const std::atomic<bool>* stop) : m_path(path), m_replacement(stop) {
}

SaveFile::~SaveFile() = default;

bool SaveFile::open(OpenMode mode) {
    if ((mode & ReadOnly) || !(mode & WriteOnly) || isOpen())
        return false;
    m_failed = false;
    m_size = 0;
    m_pending.clear();
    if (!m_replacement.begin(encodeName(absolutePath(m_path)).constData())) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return QIODevice::open(WriteOnly | Unbuffered);
}

// Call this before anything else can change errno, since the error text is taken from it.
bool SaveFile::failed() {
    m_failed = true;
    setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool SaveFile::sendPending() {
    if (m_pending.isEmpty())
        return true;
    if (!m_replacement.write(quint64(m_pendingAt), m_pending.constData(), std::size_t(m_pending.size())))
        return failed();
    m_pending.clear();
    return true;
}

qint64 SaveFile::writeData(const char* data, qint64 size) {
    if (m_failed)
        return -1;
    const qint64 at = pos();
    // Gathered while the writer goes on where it left off; a writer that goes back (to fill in a
    // header) starts another piece.
    if (!m_pending.isEmpty() && at != m_pendingAt + m_pending.size() && !sendPending())
        return -1;
    if (m_pending.isEmpty())
        m_pendingAt = at;
    m_pending.append(data, size);
    // Going back to fill in a header must not shrink the size.
    m_size = std::max(m_size, at + size);
    if (m_pending.size() >= kGathered && !sendPending())
        return -1;
    return size;
}

qint64 SaveFile::copyFrom(int source, bool* unreadable) {
    *unreadable = false;
    if (!isOpen() || m_failed || !sendPending())
        return -1;
    const qint64 at = pos();
    const std::int64_t copied = m_replacement.copy(quint64(at), source, unreadable);
    if (copied < 0) {
        failed();
        return -1;
    }
    m_size = std::max(m_size, at + copied);
    // The copy bypasses QIODevice::write(), so the position is moved past the copied bytes by
    // hand.
    seek(at + copied);
    return copied;
}

bool SaveFile::commit() {
    if (!isOpen() || m_failed)
        return false;
    // sendPending() records its own failure, so failed() is needed here only for the replacement's
    // commit.
    const bool done = sendPending() && (m_replacement.commit() || failed());
    close();
    return done;
}

} // namespace bildreigen::files
