#pragma once

#include "core/pictureloader.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace bildreigen {

// What the viewer is looking at, without any widget: the folder listed, its pictures' names, the
// entry shown, and which pictures are decoded ahead. It owns the picture cache every view draws
// from, and outlives the windows. Names are listed by whoever reads the folder; the navigator keeps
// them with the folder they came from, so a path can never fall out of step with its name.
class Navigator {
public:
    explicit Navigator(int decodeThreads = 2);

    PictureLoader& loader() { return m_loader; }
    const PictureLoader& loader() const { return m_loader; }

    // A listing that found pictures: `names` in the current directory, which holds the folder for
    // as long as it is listed. Nothing is selected yet.
    void setListing(const QStringList& names);
    // A listing that found nothing: the names stay as they were, but no entry is shown, and none
    // is decoded ahead (the names are not in the folder now current).
    void setNothingListed() { m_current = -1; }
    const QStringList& names() const { return m_names; }
    // Full path of entry `i` through the held folder under the name it has now (a folder renamed
    // meanwhile is followed, a new one under the old name is not); throws Error for a position
    // outside the list.
    QString path(int i) const;
    QStringList paths() const;

    // The entry shown: one fact for the list's selection and the display box.
    int current() const { return m_current; }
    void setCurrent(int i) { m_current = i; }
    // The entry at `i` is gone (deleted); the entry shown moves with its neighbours.
    void removeEntry(int i);

    // What a view shows or waits for; prefetching keeps those and competes with none of them.
    struct View {
        QString shown;
        QString awaited;
    };
    // Decodes the entries after and before the current one in the background, rendered for the
    // main view's `box` (device pixels): the next one for the slideshow's step, the previous one
    // for stepping back; once nothing else waits, the next one is settled too. Every other file
    // is dropped from the cache, and its decodes stop. While `views` wait for a picture nothing
    // else is decoded; never more is asked for than the loader runs at once.
    void prefetch(QSize box, const QList<View>& views);

private:
    PictureLoader m_loader;
    QStringList m_names;
    int m_current = -1;
};

} // namespace bildreigen
