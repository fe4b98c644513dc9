#pragma once

// Memory the program frees in big blocks goes back to the system at once. glibc keeps a freed
// block of more than 128 KiB in its heap once it has seen one such block freed (its threshold
// for giving a block a mapping of its own rises, up to 32 MiB), and a heap gives memory back only
// from its top. A file of hundreds of MiB that the window's web page downloaded, and then let go
// of, so stayed in the program's resident memory (200 MB to 611 MB after one 400 MiB download).
// With the threshold fixed at 128 KiB, every block from there up is mapped on its own and
// unmapped as it is freed; smaller blocks are served as before.
// Call once at start-up, before any thread starts. Does nothing where the C library is not glibc
// (or a sanitizer's allocator replaces it).
namespace FreedMemory {

constexpr int OwnMappingBytes = 128 * 1024;

// Returns whether the C library took the setting.
bool returnBigBlocksAtOnce();

} // namespace FreedMemory
