/*
 * Counts the blocks held through the text list's calloc, realloc and free seams, and makes one
 * chosen allocation fail by a countdown that fail_nth arms.
 */
#include "alloc_seam.h"

#include <cstdlib>

namespace
{

int countdown;
int live_blocks;

bool this_one_fails()
{
    // The countdown only drops while above 0. With fail_nth(2), the first call takes it to 1 and
    // succeeds, and the second takes it to 0 and fails. After that nothing fails until it is armed
    // again.
    return countdown > 0 && --countdown == 0;
}

} // namespace

namespace alloc_seam
{

void fail_nth(int n)
{
    countdown = n;
}

int live()
{
    return live_blocks;
}

} // namespace alloc_seam

void *text_list_seam_calloc(size_t count, size_t size)
{
    if (this_one_fails()) return nullptr;
    void *block = calloc(count, size);
    if (block) live_blocks++;
    return block;
}

void *text_list_seam_realloc(void *block, size_t size)
{
    if (this_one_fails()) return nullptr;
    void *grown = realloc(block, size);
    // Only a realloc from null makes a new block; a grown block replaces the old one.
    if (grown && !block) live_blocks++;
    return grown;
}

void text_list_seam_free(void *block)
{
    if (block) live_blocks--;
    free(block);
}
