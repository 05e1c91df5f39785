#include "core/screencolours.h"

#include <QMutex>
#include <QMutexLocker>

namespace bildreigen::screencolours {

namespace {
QMutex g_lock;
QByteArray& current() {
    static QByteArray icc; // its bytes are shared with every copy handed out
    return icc;
}
} // namespace

QByteArray profile() {
    const QMutexLocker lock(&g_lock);
    return current();
}

void setProfile(const QByteArray& icc) {
    const QMutexLocker lock(&g_lock);
    current() = icc;
}

} // namespace bildreigen::screencolours
