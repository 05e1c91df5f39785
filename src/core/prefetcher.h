#pragma once

#include "picture.h"

#include <QFuture>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace bildreigen {

// Decodes pictures in the background before they are asked for (the slideshow's next picture),
// so that showing one only swaps pixels. A result counts only while its file is unchanged; a
// failure is kept and raised when the picture is asked for, as loading it then would.
class Prefetcher {
public:
    Prefetcher() = default;
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;
    ~Prefetcher();

    // Starts decoding `path` (absolute) for `box`, with a rendering at the fitted size, unless a
    // decode of it that covers the box is held or on its way.
    void prefetch(const QString& path, QSize box);

    // The prefetched picture of `path` if it covers `box` and the file has not changed since; it
    // waits for a decode still running. Throws Error when that decode failed and the file is
    // still as it was. Nothing when there is no usable result.
    std::optional<Picture> take(const QString& path, QSize box);

    // Forgets every picture but those of `paths`.
    void retainOnly(const QStringList& paths);

    // How many pictures are held or on their way.
    qsizetype size() const { return m_entries.size(); }
    // Waits for every decode on its way (for measurements and tests).
    void waitForAll();

    struct Outcome {
        std::optional<Picture> picture;
        QString error;
        std::optional<FileStamp> stamp; // of the file as it was decoded
    };

private:
    struct Entry {
        QSize box;
        QFuture<Outcome> outcome;
    };
    QHash<QString, Entry> m_entries;
};

} // namespace bildreigen
