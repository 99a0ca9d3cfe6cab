// A list of texts over a pool of recycled nodes; set-up uses it to carry
// interface addresses from the enumeration to the opening of the sockets.
#include <cstdlib>

#include "mdns_sock.h"

node_pool *node_pool_new(void)
{
    return static_cast<node_pool *>(calloc(1, sizeof(node_pool)));
}

text_list_node *node_pool_get(node_pool *pool)
{
    pool->in_use += 1;
    if (pool->free_count == 0)
        return static_cast<text_list_node *>(calloc(1, sizeof(text_list_node)));
    pool->free_count -= 1;
    return pool->free_nodes[pool->free_count];
}

void node_pool_put(node_pool *pool, text_list_node *node)
{
    pool->in_use -= 1;
    if (pool->free_count == pool->capacity) {
        pool->capacity = pool->capacity == 0 ? 16 : pool->capacity * 2;
        pool->free_nodes = static_cast<text_list_node **>(
            realloc(pool->free_nodes, sizeof(text_list_node *) * (size_t)pool->capacity));
    }
    pool->free_nodes[pool->free_count] = node;
    pool->free_count += 1;
}

void node_pool_free(node_pool *pool)
{
    for (int i = 0; i < pool->free_count; i++)
        free(pool->free_nodes[i]);
    free(pool->free_nodes);
    free(pool);
}

text_list *text_list_new(void)
{
    text_list *list = static_cast<text_list *>(calloc(1, sizeof(text_list)));
    list->pool = node_pool_new();
    list->head = node_pool_get(list->pool);
    list->head->next = nullptr;
    list->tail = list->head;
    return list;
}

text_list_node *text_list_append(text_list *list)
{
    text_list_node *node = node_pool_get(list->pool);
    node->next = nullptr;
    text_list_node *previous = list->tail;
    previous->next = node;
    list->tail = node;
    list->count += 1;
    return previous;
}

void text_list_free(text_list *list)
{
    text_list_node *node = list->head;
    while (node) {
        // Returning a node leaves its next as it was.
        node_pool_put(list->pool, node);
        node = node->next;
    }
    node_pool_free(list->pool);
    free(list);
}
