#pragma once

namespace tolvane::LargeBlocks {

// From now on every block of 4 MB or more is mapped on its own and given back to the system as
// soon as it is freed. Left alone, the C library raises that bound to the largest block freed so
// far (up to 32 MB): the texts of a large dictionary, tens of megabytes each, then come from its
// heaps, whose freed memory stays with the process. Smaller blocks (a dictionary of some thousand
// words) stay in the heaps, reused without mapping them afresh. Called once, first thing in
// main().
void giveBackWhenFreed();

}  // namespace tolvane::LargeBlocks
