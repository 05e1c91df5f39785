#include "core/navigator.h"

#include "core/errors.h"
#include "platform/regularfile.h"

namespace bildreigen {

Navigator::Navigator(int decodeThreads) : m_loader(decodeThreads) {
}

void Navigator::setListing(const QStringList& names) {
    m_names = names;
    m_current = -1;
}

QString Navigator::path(int i) const {
    if (i < 0 || i >= m_names.size())
        throw Error(QStringLiteral("Listenindex (%1) außerhalb des gültigen Bereichs").arg(i));
    return files::absolutePath(m_names.at(i));
}

QStringList Navigator::paths() const {
    const QString folder = files::currentDirectory();
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList paths;
    paths.reserve(m_names.size());
    for (const QString& name : m_names)
        paths.append(prefix + name);
    return paths;
}

void Navigator::removeEntry(int i) {
    if (i < 0 || i >= m_names.size())
        return;
    m_names.removeAt(i);
    if (m_current > i || m_current >= m_names.size())
        --m_current;
}

void Navigator::prefetch(QSize box, const QList<View>& views) {
    const int i = m_current;
    const bool hasNext = i >= 0 && i + 1 < m_names.size();
    const bool hasPrevious = i >= 1 && i - 1 < m_names.size();
    QStringList keep;
    QStringList awaited;
    for (const View& view : views) {
        keep << view.shown << view.awaited;
        if (!view.awaited.isEmpty())
            awaited << view.awaited;
    }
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
