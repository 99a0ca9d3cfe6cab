// A list of texts over a pool of recycled nodes; set-up uses it to carry
// interface addresses from the enumeration to the opening of the sockets.
#include <cstdlib>

#include "text_list.h"

#ifdef TEXT_LIST_TEST_SEAMS
// Test build only: the test's allocator, which can fail on demand.
void *text_list_seam_calloc(size_t count, size_t size);
void *text_list_seam_realloc(void *block, size_t size);
void text_list_seam_free(void *block);
#define calloc text_list_seam_calloc
#define realloc text_list_seam_realloc
#define free text_list_seam_free
#endif

node_pool *node_pool_new(void)
{
    return static_cast<node_pool *>(calloc(1, sizeof(node_pool)));
}

text_list_node *node_pool_get(node_pool *pool)
{
    text_list_node *node;
    if (pool->free_count == 0) {
        node = static_cast<text_list_node *>(calloc(1, sizeof(text_list_node)));
        if (!node) return nullptr;
    } else {
        pool->free_count -= 1;
        node = pool->free_nodes[pool->free_count];
    }
    pool->in_use += 1;
    return node;
}

int node_pool_put(node_pool *pool, text_list_node *node)
{
    pool->in_use -= 1;
    if (pool->free_count == pool->capacity) {
        int capacity = pool->capacity == 0 ? 16 : pool->capacity * 2;
        void *grown = realloc(pool->free_nodes, sizeof(text_list_node *) * (size_t)capacity);
        if (!grown) {
            // The stack stays as it was; the node that has no place goes.
            free(node);
            return -1;
        }
        pool->free_nodes = static_cast<text_list_node **>(grown);
        pool->capacity = capacity;
    }
    pool->free_nodes[pool->free_count] = node;
    pool->free_count += 1;
    return 0;
}

void node_pool_free(node_pool *pool)
{
    if (!pool) return;
    for (int i = 0; i < pool->free_count; i++)
        free(pool->free_nodes[i]);
    free(pool->free_nodes);
    free(pool);
}

text_list *text_list_new(void)
{
    text_list *list = static_cast<text_list *>(calloc(1, sizeof(text_list)));
    if (!list) return nullptr;
    list->pool = node_pool_new();
    if (list->pool) list->head = node_pool_get(list->pool);
    if (!list->head) {
        node_pool_free(list->pool);
        free(list);
        return nullptr;
    }
    list->head->next = nullptr;
    list->tail = list->head;
    return list;
}

text_list_node *text_list_append(text_list *list)
{
    text_list_node *node = node_pool_get(list->pool);
    if (!node) return nullptr;
    node->next = nullptr;
    text_list_node *previous = list->tail;
    previous->next = node;
    list->tail = node;
    list->count += 1;
    return previous;
}

void text_list_free(text_list *list)
{
    if (!list) return;
    text_list_node *node = list->head;
    while (node) {
        // Read first: a node the pool has no room for is freed on return.
        text_list_node *next = node->next;
        node_pool_put(list->pool, node);
        node = next;
    }
    node_pool_free(list->pool);
    free(list);
}
