#pragma once

namespace bildreigen::memory {

// Sets up the allocator for a program that allocates and frees picture-sized blocks all the time:
// such blocks go straight back to the system when freed, so memory stays flat over a long
// slideshow instead of collecting in the allocator's free lists.
void tuneForPictures();

// Gives the memory that freed blocks left in the allocator's pools (the decoding threads' pools
// above all) back to the system. Takes a few milliseconds: for moments when nothing else runs.
void releaseFreed();

} // namespace bildreigen::memory
