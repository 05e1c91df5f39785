#include "platform/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bildreigen::threads {

void lowerCurrentThreadPriority() {
    // On Linux a nice value belongs to the thread, not to the process: this one alone goes down.
    constexpr int kBackgroundNice = 10;
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now < kBackgroundNice)
        ::setpriority(PRIO_PROCESS, self, kBackgroundNice);
}

void nameCurrentThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace bildreigen::threads
