#pragma once

namespace tolvane::LargeBlocks {

// From now on every block of a megabyte or more is mapped on its own and given back to the system
// as soon as it is freed. Left alone, the C library raises that bound to the largest block freed
// so far (up to 32 MB): the megabyte-sized texts of a large dictionary then come from its heaps,
// whose freed memory stays with the process. Called once, first thing in main().
void giveBackWhenFreed();

}  // namespace tolvane::LargeBlocks
