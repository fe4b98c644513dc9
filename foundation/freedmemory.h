#pragma once

// Gives memory the program has freed back to the system. glibc keeps freed blocks in its heaps:
// a heap shrinks only from its top, and once a big block is freed, blocks up to its size come
// from the heaps too. A file of hundreds of MiB that the window's page (a browser inside this
// process) let go of so stayed in the program's resident memory. Fixing the size from which
// blocks get a mapping of their own would give every big block back at once, but would map and
// unmap every such block the engine, the API replies and the live clients allocate as well (a
// recording of 128 channels at 1 kHz with 3 live clients then took about 1.3x the CPU and 56x the
// page faults: bench/recording_cpu.py); a trim called when something big was let go of costs
// nothing in between.
namespace FreedMemory {

// Releases the free memory of every heap of the C library (malloc_trim); true when some was
// released. Any thread; it holds each heap's lock in turn while it releases its pages. Does
// nothing where the C library is not glibc.
bool giveBack();

} // namespace FreedMemory
