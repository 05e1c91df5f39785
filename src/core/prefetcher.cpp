/*
 * Runs decodes on Qt's thread pool and keeps their futures by path until the picture is asked for.
 * decode() works on copies of its arguments and returns all it made in an Outcome, so the workers
 * never touch m_entries. That hash has no lock, so the methods must be called from one thread.
 */
#include "prefetcher.h"

#include "drawingrule.h"
#include "error.h"

#include <QtConcurrent/QtConcurrentRun>

namespace bildreigen {

namespace {

Prefetcher::Outcome decode(const QString& path, QSize box) {
    Prefetcher::Outcome outcome;
    // Taken before the file is read: a change during the decode then leaves an older stamp, and
    // take() drops the result.
    outcome.stamp = FileStamp::of(path);
    try {
        Picture picture = Picture::fromFile(path, box);
        picture.prepareRendering(fittedSize(picture.size(), box));
        outcome.picture = std::move(picture);
    } catch (const Error& error) {
        outcome.error = error.message();
    } catch (const std::exception& error) {
        outcome.error = QString::fromLocal8Bit(error.what());
    }
    return outcome;
}

} // namespace

Prefetcher::~Prefetcher() {
    waitForAll();
}

void Prefetcher::prefetch(const QString& path, QSize box) {
    const auto held = m_entries.constFind(path);
    if (held != m_entries.constEnd() && held->box == box)
        return;
    m_entries.insert(path, Entry{box, QtConcurrent::run(decode, path, box)});
}

std::optional<Picture> Prefetcher::take(const QString& path, QSize box) {
    const auto held = m_entries.constFind(path);
    if (held == m_entries.constEnd())
        return std::nullopt;
    // Blocks until the decode ends. The stamp is compared before the error, so a failure on a file
    // changed since gives nothing.
    const Outcome outcome = held->outcome.result();
    if (FileStamp::of(path) != outcome.stamp)
        return std::nullopt;
    if (!outcome.picture)
        throw Error(outcome.error);
    if (!outcome.picture->covers(box))
        return std::nullopt;
    return outcome.picture;
}

void Prefetcher::retainOnly(const QStringList& paths) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (paths.contains(it.key()))
            ++it;
        else
            it = m_entries.erase(it);
    }
}

void Prefetcher::waitForAll() {
    for (Entry& entry : m_entries)
        entry.outcome.waitForFinished();
}

} // namespace bildreigen
