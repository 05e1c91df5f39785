#pragma once

namespace bildreigen::threads {

// Lowers the calling thread's scheduling priority below the user interface's, so that background
// decoding never makes the window wait for the processor.
void lowerCurrentThreadPriority();

} // namespace bildreigen::threads
