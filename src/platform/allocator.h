#pragma once

namespace bildreigen::memory {

// Sets up the allocator for a program that allocates and frees picture-sized blocks all the time:
// such blocks go straight back to the system when freed, so memory stays flat over a long
// slideshow instead of collecting in the allocator's free lists.
void tuneForPictures();

} // namespace bildreigen::memory
