// A list of texts over a pool of recycled nodes; set-up uses it to carry
// interface addresses from the enumeration to the opening of the sockets.
#pragma once

struct text_list_node {
    char *str; // not owned by the list
    text_list_node *next;
};

struct node_pool {
    int in_use;
    int free_count;
    int capacity;
    text_list_node **free_nodes; // recycle stack, top at free_count - 1
};

// The tail node is always empty (no text, next null); the texts are those
// of the nodes from head up to, not including, tail.
struct text_list {
    text_list_node *head;
    text_list_node *tail;
    node_pool *pool;
    int count;
};

// Null when memory is lacking.
text_list *text_list_new(void);
// Returns the node into whose str the caller stores the new text; null,
// with the list unchanged, when memory is lacking.
text_list_node *text_list_append(text_list *list);
// Frees the nodes, the pool and the list; not the texts.
void text_list_free(text_list *list);

node_pool *node_pool_new(void);
// A recycled node keeps the str and next it had. Null when memory is lacking.
text_list_node *node_pool_get(node_pool *pool);
// 0; -1 when the stack could not grow, in which case the node is freed.
int node_pool_put(node_pool *pool, text_list_node *node);
void node_pool_free(node_pool *pool);
