#pragma once

namespace bildreigen::threads {

// Lowers the calling thread's scheduling priority below the user interface's, so that background
// decoding never makes the window wait for the processor.
void lowerCurrentThreadPriority();

// Names the calling thread as process lists and debuggers show it (at most 15 characters).
void nameCurrentThread(const char* name);

} // namespace bildreigen::threads
