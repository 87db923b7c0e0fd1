// Ordered key-value map on a self-adjusting (splay) binary search tree.
// Keys and values are machine words compared by a caller function.
#pragma once

#include <cstddef>
#include <cstdint>

using splay_map_key = uintptr_t;
using splay_map_value = uintptr_t;

// Nodes hold no parent link, so the splay works downwards from the root.
struct splay_map_node {
  splay_map_key key;
  splay_map_value value;
  splay_map_node *left;
  splay_map_node *right;
};

using splay_map_compare_fn = int (*)(splay_map_key a, splay_map_key b);
using splay_map_delete_key_fn = void (*)(splay_map_key key);
using splay_map_delete_value_fn = void (*)(splay_map_value value);
using splay_map_allocate_fn = void *(*)(size_t size, void *data);
using splay_map_deallocate_fn = void (*)(void *block, void *data);
// Returns non-zero to stop the walk.
using splay_map_foreach_fn = int (*)(splay_map_node *node, void *data);

// While the map is in use, compare must give one consistent order and opposite signs when its
// arguments are swapped, because the operations call it both ways round.
struct splay_map {
  splay_map_node *root;
  splay_map_compare_fn compare;
  splay_map_delete_key_fn delete_key;      // may be null
  splay_map_delete_value_fn delete_value;  // may be null
  // Called for nodes only; the record is allocated before this field is set.
  splay_map_allocate_fn allocate;
  // Releases nodes and finally this record.
  splay_map_deallocate_fn deallocate;
  void *allocator_data;
};

splay_map *splay_map_create(splay_map_compare_fn compare,
                            splay_map_delete_key_fn delete_key,
                            splay_map_delete_value_fn delete_value);
// Uses the one allocate function for both the record and the nodes.
splay_map *splay_map_create_with_allocator(splay_map_compare_fn compare,
                                           splay_map_delete_key_fn delete_key,
                                           splay_map_delete_value_fn delete_value,
                                           splay_map_allocate_fn allocate,
                                           splay_map_deallocate_fn deallocate,
                                           void *allocator_data);
splay_map *splay_map_create_typed(splay_map_compare_fn compare,
                                  splay_map_delete_key_fn delete_key,
                                  splay_map_delete_value_fn delete_value,
                                  splay_map_allocate_fn record_allocate,
                                  splay_map_allocate_fn node_allocate,
                                  splay_map_deallocate_fn deallocate,
                                  void *allocator_data);
void *splay_map_default_allocate(size_t size, void *data);
void splay_map_default_deallocate(void *block, void *data);
// Accepts null. Delete callbacks run once for each remaining node.
void splay_map_destroy(splay_map *map);

// Returns the node now holding the key, which is also the new root.
splay_map_node *splay_map_insert(splay_map *map, splay_map_key key,
                                 splay_map_value value);
// Returns null on a miss. Even a miss can change the root.
splay_map_node *splay_map_lookup(splay_map *map, splay_map_key key);
void splay_map_remove(splay_map *map, splay_map_key key);
void splay_map_splay(splay_map *map, splay_map_key key);
// Walks the right links without splaying, so the tree keeps its shape; null when empty.
splay_map_node *splay_map_max(splay_map *map);
splay_map_node *splay_map_min(splay_map *map);
// Strict neighbour: a node equal to key is never returned. Splays the tree.
splay_map_node *splay_map_predecessor(splay_map *map, splay_map_key key);
splay_map_node *splay_map_successor(splay_map *map, splay_map_key key);
// The callback may change a node's value, but must leave the key order and links alone.
int splay_map_foreach(splay_map *map, splay_map_foreach_fn callback,
                      void *data);

int splay_compare_ints(splay_map_key a, splay_map_key b);
int splay_compare_pointers(splay_map_key a, splay_map_key b);
// Keys must be non-null C strings that stay alive and unchanged while stored, since every search
// reads them again.
int splay_compare_strings(splay_map_key a, splay_map_key b);
// free() of the key or value.
void splay_delete_pointer(splay_map_key key_or_value);
