// The text list's allocator in the test build: counts the blocks it holds
// and fails the allocation the test names.
#pragma once

namespace alloc_seam
{

// The nth allocation from now (1: the next) fails; 0: none fails.
void fail_nth(int n);
// Blocks allocated and not yet freed.
int live();

} // namespace alloc_seam
