// The text list that carries interface addresses through set-up, and its
// pool of recycled nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "text_list.h"

namespace
{

// Walks from head up to, but not including, the tail. The tail is always the empty node with a
// null str, so it is never read.
std::vector<std::string> texts_of(const text_list *list)
{
    std::vector<std::string> out;
    for (const text_list_node *n = list->head; n != list->tail; n = n->next)
        out.push_back(n->str);
    return out;
}

TEST(TextList, NewListHasOneEmptyNodeAsHeadAndTail)
{
    // A new list has a single empty node serving as both head and tail, a count of 0 and a pool of
    // its own.
    text_list *list = text_list_new();
    ASSERT_NE(list->head, nullptr);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(list->tail->next, nullptr);
    EXPECT_EQ(list->tail->str, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_NE(list->pool, nullptr);
    EXPECT_TRUE(texts_of(list).empty());
    text_list_free(list);
}

TEST(TextList, AppendReturnsTheOldTailAndKeepsAppendOrder)
{
    char a[] = "10.0.0.1", b[] = "10.0.0.2", c[] = "10.0.0.3";
    text_list *list = text_list_new();
    text_list_node *first_tail = list->tail;
    // Append hands back the old tail for the caller to fill and adds a new empty tail after it, so
    // three appends give four nodes.
    text_list_node *n = text_list_append(list);
    EXPECT_EQ(n, first_tail) << "the text goes into what was the empty tail";
    n->str = a;
    text_list_append(list)->str = b;
    text_list_append(list)->str = c;

    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(list->head, first_tail);
    int nodes = 0;
    for (text_list_node *p = list->head; p; p = p->next)
        nodes++;
    // Three nodes carry text and the fourth is the empty tail.
    EXPECT_EQ(nodes, 4);
    EXPECT_EQ(list->tail->str, nullptr);
    EXPECT_EQ(list->tail->next, nullptr);
    EXPECT_EQ(texts_of(list), (std::vector<std::string>{a, b, c}));
    text_list_free(list);
}

TEST(TextList, AppendOnRecycledNodeClearsItsNext)
{
    // A node from the pool keeps its old next; append must not link it on.
    text_list *list = text_list_new();
    // The node goes back to the pool with a next that points to head. The pool gives out the last
    // node put back first, so the next append reuses it as the new tail.
    text_list_node *stale = node_pool_get(list->pool);
    stale->next = list->head;
    node_pool_put(list->pool, stale);
    char a[] = "x";
    text_list_append(list)->str = a;
    EXPECT_EQ(list->tail, stale);
    // If append kept the stale next, the tail would link back to head and the loop in texts_of
    // would never meet the tail's null.
    EXPECT_EQ(list->tail->next, nullptr);
    EXPECT_EQ(texts_of(list), (std::vector<std::string>{"x"}));
    text_list_free(list);
}

TEST(TextList, FreeReturnsEveryNodeAndLeavesTextsAlone)
{
    // Under the leak checker this also shows that nodes, pool and list go.
    std::string owned = "kept by the caller";
    text_list *list = text_list_new();
    // All 40 nodes point into the one caller-owned string. If free released the texts, it would
    // release that memory many times over.
    for (int i = 0; i < 40; i++)
        text_list_append(list)->str = &owned[0];
    text_list_free(list);
    EXPECT_EQ(owned, "kept by the caller");
}

TEST(NodePool, NewPoolIsAllZero)
{
    node_pool *pool = node_pool_new();
    EXPECT_EQ(pool->in_use, 0);
    EXPECT_EQ(pool->free_count, 0);
    EXPECT_EQ(pool->capacity, 0);
    EXPECT_EQ(pool->free_nodes, nullptr);
    node_pool_free(pool);
}

// The free stack has capacity 0 until the first put, then 16, and doubles only when a put finds it
// full: 17 returned needs 32, and 33 needs 64.
TEST(NodePool, StackGrowsSixteenThenDoubles)
{
    struct Step {
        int returned; // nodes put back so far
        int capacity;
    };
    const Step steps[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {64, 64}};

    node_pool *pool = node_pool_new();
    std::vector<text_list_node *> out;
    // Taking 64 nodes first means every step below grows the stack through puts alone.
    for (int i = 0; i < 64; i++)
        out.push_back(node_pool_get(pool));
    EXPECT_EQ(pool->in_use, 64);
    int returned = 0;
    for (const Step &s : steps) {
        while (returned < s.returned)
            node_pool_put(pool, out[(size_t)returned++]);
        EXPECT_EQ(pool->capacity, s.capacity) << "after " << s.returned << " returned";
        EXPECT_EQ(pool->free_count, s.returned);
        EXPECT_EQ(pool->in_use, 64 - s.returned);
    }
    node_pool_free(pool);
}

TEST(NodePool, RecycledNodeKeepsItsFieldsAndComesBackLastInFirstOut)
{
    node_pool *pool = node_pool_new();
    text_list_node *a = node_pool_get(pool);
    text_list_node *b = node_pool_get(pool);
    // A newly made node comes with null text and a null next.
    EXPECT_EQ(a->str, nullptr);
    EXPECT_EQ(a->next, nullptr);
    char text[] = "t";
    a->str = text;
    a->next = b;
    node_pool_put(pool, b);
    // Put keeps the fields as they are, and a was put last, so a comes back first with its text
    // and next intact.
    node_pool_put(pool, a);

    text_list_node *again = node_pool_get(pool);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->str, text);
    EXPECT_EQ(again->next, b);
    EXPECT_EQ(node_pool_get(pool), b);
    EXPECT_EQ(pool->free_count, 0);
    EXPECT_EQ(pool->in_use, 2);
    // Nodes handed out belong to the caller, not the pool.
    node_pool_free(pool);
    // Freeing the pool releases only its stack and the nodes on it. Nodes handed out are released
    // by the caller with free.
    free(a);
    free(b);
}

// ---- memory that runs out ----

TEST(TextList, NewListWithoutMemoryIsNullAndHoldsNothing)
{
    const int before = alloc_seam::live();
    // Each pass makes one allocation fail in turn: the list, the pool, then the first node. Each
    // must give null with the live count unchanged, so the allocations made before the failing one
    // are released. fail_nth(0) turns failure off.
    for (int nth = 1; nth <= 3; nth++) { // the list, the pool, the first node
        alloc_seam::fail_nth(nth);
        EXPECT_EQ(text_list_new(), nullptr) << nth;
        EXPECT_EQ(alloc_seam::live(), before) << nth;
    }
    alloc_seam::fail_nth(0);
}

TEST(TextList, AppendWithoutMemoryIsNullAndLeavesTheListAsItWas)
{
    const int before = alloc_seam::live();
    char a[] = "10.0.0.1";
    text_list *list = text_list_new();
    text_list_append(list)->str = a;
    text_list_node *tail = list->tail;
    alloc_seam::fail_nth(1);
    EXPECT_EQ(text_list_append(list), nullptr);
    EXPECT_EQ(list->tail, tail);
    EXPECT_EQ(list->tail->next, nullptr);
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(list->pool->in_use, 2);
    EXPECT_EQ(texts_of(list), std::vector<std::string>{"10.0.0.1"});
    text_list_free(list);
    EXPECT_EQ(alloc_seam::live(), before);
}

TEST(NodePool, PutWhoseStackCannotGrowFreesTheNodeAndKeepsTheStack)
{
    const int before = alloc_seam::live();
    node_pool *pool = node_pool_new();
    std::vector<text_list_node *> out;
    // Seventeen nodes are taken and sixteen returned, which fills a stack of capacity 16 exactly.
    for (int i = 0; i < 17; i++)
        out.push_back(node_pool_get(pool));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(node_pool_put(pool, out[(size_t)i]), 0);
    text_list_node **stack = pool->free_nodes;
    alloc_seam::fail_nth(1); // the growth to 32
    // Growing to 32 fails, so put returns -1. The stack is left unchanged and the node is freed,
    // not kept, which the final live count confirms.
    EXPECT_EQ(node_pool_put(pool, out[16]), -1);
    EXPECT_EQ(pool->free_nodes, stack);
    EXPECT_EQ(pool->capacity, 16);
    EXPECT_EQ(pool->free_count, 16);
    EXPECT_EQ(pool->in_use, 0);
    // The top of the stack is out[15], the last node put back.
    EXPECT_EQ(node_pool_get(pool), out[15]);
    node_pool_put(pool, out[15]);
    node_pool_free(pool);
    EXPECT_EQ(alloc_seam::live(), before) << "the node that found no place is not leaked";
}

} // namespace
