// Splay-tree map: every access moves the key (or its nearest neighbour)
// to the root.  Destruction and in-order walks avoid recursion so that a
// degenerate tree cannot exhaust the host stack.
#include "support/splay-map.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "support/alloc.h"

namespace {

// n's left child c becomes the subtree root stored in *where.
inline void rotate_left(splay_map_node **where, splay_map_node *n,
                        splay_map_node *c) {
  // c's right subtree holds keys between c and n, so it fits as n's left subtree and in-order
  // order is kept. It must be moved before c->right is overwritten.
  n->left = c->right;
  c->right = n;
  *where = c;
}

// n's right child c becomes the subtree root stored in *where.
inline void rotate_right(splay_map_node **where, splay_map_node *n,
                         splay_map_node *c) {
  // Mirror case: c's left subtree lies between n and c, so n adopts it on the right.
  n->right = c->left;
  c->left = n;
  *where = c;
}

// Hands the key and value to the owner's callbacks; the node block itself stays allocated, so
// callers may reuse or free it.
void delete_contents(splay_map *map, splay_map_node *node) {
  if (map->delete_key) map->delete_key(node->key);
  if (map->delete_value) map->delete_value(node->value);
}

void init_map(splay_map *map, splay_map_compare_fn compare,
              splay_map_delete_key_fn delete_key,
              splay_map_delete_value_fn delete_value,
              splay_map_allocate_fn allocate,
              splay_map_deallocate_fn deallocate, void *data) {
  map->root = nullptr;
  map->compare = compare;
  map->delete_key = delete_key;
  map->delete_value = delete_value;
  map->allocate = allocate;
  map->deallocate = deallocate;
  map->allocator_data = data;
}

}  // namespace

void *splay_map_default_allocate(size_t size, void *) {
  return malloc_or_exit(size);
}

void splay_map_default_deallocate(void *block, void *) { free(block); }

splay_map *splay_map_create(splay_map_compare_fn compare,
                            splay_map_delete_key_fn delete_key,
                            splay_map_delete_value_fn delete_value) {
  auto *map = static_cast<splay_map *>(malloc_or_exit(sizeof(splay_map)));
  init_map(map, compare, delete_key, delete_value, splay_map_default_allocate,
           splay_map_default_deallocate, nullptr);
  return map;
}

splay_map *splay_map_create_with_allocator(splay_map_compare_fn compare,
                                           splay_map_delete_key_fn delete_key,
                                           splay_map_delete_value_fn delete_value,
                                           splay_map_allocate_fn allocate,
                                           splay_map_deallocate_fn deallocate,
                                           void *allocator_data) {
  return splay_map_create_typed(compare, delete_key, delete_value, allocate,
                                allocate, deallocate, allocator_data);
}

// The record comes from record_allocate and later nodes from node_allocate, but one deallocate
// releases both kinds, so it must accept blocks from either. All three receive allocator_data.
splay_map *splay_map_create_typed(splay_map_compare_fn compare,
                                  splay_map_delete_key_fn delete_key,
                                  splay_map_delete_value_fn delete_value,
                                  splay_map_allocate_fn record_allocate,
                                  splay_map_allocate_fn node_allocate,
                                  splay_map_deallocate_fn deallocate,
                                  void *allocator_data) {
  auto *map = static_cast<splay_map *>(
      record_allocate(sizeof(splay_map), allocator_data));
  init_map(map, compare, delete_key, delete_value, node_allocate, deallocate,
           allocator_data);
  return map;
}

// Frees the tree with a pending list threaded through the nodes, so no extra memory is needed.
// With root 5 and children 3 and 8, 5 is popped, 3 and then 8 are pushed, 5 is freed, then 8, then
// 3.
void splay_map_destroy(splay_map *map) {
  if (map == nullptr) return;
  splay_map_node *pending = map->root;
  if (pending != nullptr) {
    delete_contents(map, pending);
    pending->key = 0;  // the key field links the pending list
  }
  while (pending != nullptr) {
    splay_map_node *node = pending;
    // The link has to be read before the node is freed below.
    pending = reinterpret_cast<splay_map_node *>(node->key);
    for (splay_map_node *child : {node->left, node->right}) {
      if (child == nullptr) continue;
      // Must run before the next line, which overwrites the key that delete_key needs.
      delete_contents(map, child);
      child->key = reinterpret_cast<splay_map_key>(pending);
      pending = child;
    }
    map->deallocate(node, map->allocator_data);
  }
  // The record goes last because it supplies the deallocate function and its data for the nodes.
  map->deallocate(map, map->allocator_data);
}

// Repeatedly lifts the root's child or grandchild on the search path to the root, until the key is
// there or the search would step to a null link. The root is then the key's node or an adjacent
// one in order, above or below. Node addresses do not change, only links.
void splay_map_splay(splay_map *map, splay_map_key key) {
  if (map->root == nullptr) return;
  for (;;) {
    splay_map_node *n = map->root;
    int c1 = map->compare(key, n->key);
    if (c1 == 0) return;
    splay_map_node *c = c1 < 0 ? n->left : n->right;
    if (c == nullptr) return;
    int c2 = map->compare(key, c->key);
    // The search ends at c, so one rotation finishes the job. With root 20, left leaf 10 and key
    // 5, 10 becomes the root.
    if (c2 == 0 || (c2 < 0 && c->left == nullptr) ||
        (c2 > 0 && c->right == nullptr)) {
      if (c1 < 0)
        rotate_left(&map->root, n, c);
      else
        rotate_right(&map->root, n, c);
      return;
    }
    // The test above guarantees that c has a child on the side c2 selects, so the rotations below
    // never get a null child.
    if (c1 < 0 && c2 < 0) {
      // Same-side case: for the left chain 30, 20, 10 and key 10, this puts 10 under 30 with 20 as
      // its right child. The next rotation makes 10 the root, with 30 on its right and 20 as 30's
      // left child.
      rotate_left(&n->left, c, c->left);
      rotate_left(&map->root, n, n->left);
    } else if (c1 > 0 && c2 > 0) {
      rotate_right(&n->right, c, c->right);
      rotate_right(&map->root, n, n->right);
    } else if (c1 < 0 && c2 > 0) {
      // Opposite-side case: for 30 with left child 10, whose right child is 20, key 20 ends as the
      // root with 10 and 30 as its children.
      rotate_right(&n->left, c, c->right);
      rotate_left(&map->root, n, n->left);
    } else {
      rotate_left(&n->right, c, c->left);
      rotate_right(&map->root, n, n->right);
    }
  }
}

// An equal key is replaced in its existing node, after both old contents go to the delete
// callbacks. So a stored key pointer must not be passed in again if delete_key frees it.
splay_map_node *splay_map_insert(splay_map *map, splay_map_key key,
                                 splay_map_value value) {
  splay_map_splay(map, key);
  splay_map_node *root = map->root;
  int comparison = root ? map->compare(root->key, key) : 0;
  if (root != nullptr && comparison == 0) {
    delete_contents(map, root);
    root->key = key;
    root->value = value;
    return root;
  }
  auto *node = static_cast<splay_map_node *>(
      map->allocate(sizeof(splay_map_node), map->allocator_data));
  node->key = key;
  node->value = value;
  if (root == nullptr) {
    node->left = node->right = nullptr;
  } else if (comparison < 0) {
    // The old root is the nearest smaller key, so its right subtree holds only larger keys and
    // moves to the new node. Clearing root->right keeps that subtree from having two parents.
    node->left = root;
    node->right = root->right;
    root->right = nullptr;
  } else {
    // With root 10 and right child 20, inserting 15 first splays 20 to the root; 15 then takes 20
    // on its right and 10 on its left.
    node->right = root;
    node->left = root->left;
    root->left = nullptr;
  }
  map->root = node;
  return node;
}

splay_map_node *splay_map_lookup(splay_map *map, splay_map_key key) {
  splay_map_splay(map, key);
  if (map->root != nullptr && map->compare(map->root->key, key) == 0)
    return map->root;
  return nullptr;
}

// An absent key deletes nothing, though the splay may still reshape the tree.
void splay_map_remove(splay_map *map, splay_map_key key) {
  splay_map_splay(map, key);
  splay_map_node *root = map->root;
  if (root == nullptr || map->compare(root->key, key) != 0) return;
  // Both subtrees are saved here because the node is freed before they are joined.
  splay_map_node *left = root->left;
  splay_map_node *right = root->right;
  delete_contents(map, root);
  map->deallocate(root, map->allocator_data);
  if (left != nullptr) {
    map->root = left;
    while (left->right != nullptr) left = left->right;
    // The largest node on the left has no right child, and every key in the right subtree is
    // greater, so the whole subtree can hang here.
    left->right = right;
  } else {
    map->root = right;
  }
}

splay_map_node *splay_map_max(splay_map *map) {
  splay_map_node *node = map->root;
  if (node == nullptr) return nullptr;
  while (node->right != nullptr) node = node->right;
  return node;
}

splay_map_node *splay_map_min(splay_map *map) {
  splay_map_node *node = map->root;
  if (node == nullptr) return nullptr;
  while (node->left != nullptr) node = node->left;
  return node;
}

// Finds the greatest key strictly below key, which need not be present. Among 10, 20 and 30, both
// 20 and 25 have definite answers, 10 and 20, while 10 gives null.
splay_map_node *splay_map_predecessor(splay_map *map, splay_map_key key) {
  if (map->root == nullptr) return nullptr;
  splay_map_splay(map, key);
  if (map->compare(map->root->key, key) < 0) return map->root;
  // The root is at or just above key, so the answer is the largest node of its left subtree.
  splay_map_node *node = map->root->left;
  if (node != nullptr)
    while (node->right != nullptr) node = node->right;
  return node;
}

splay_map_node *splay_map_successor(splay_map *map, splay_map_key key) {
  if (map->root == nullptr) return nullptr;
  splay_map_splay(map, key);
  if (map->compare(map->root->key, key) > 0) return map->root;
  splay_map_node *node = map->root->right;
  if (node != nullptr)
    while (node->left != nullptr) node = node->left;
  return node;
}

// Visits nodes in ascending key order and returns the callback's first non-zero result, or 0 after
// a full walk.
int splay_map_foreach(splay_map *map, splay_map_foreach_fn callback,
                      void *data) {
  size_t capacity = 100, depth = 0;
  auto **stack = static_cast<splay_map_node **>(
      malloc_or_exit(capacity * sizeof(splay_map_node *)));
  splay_map_node *node = map->root;
  int result = 0;
  for (;;) {
    while (node != nullptr) {
      if (depth == capacity) {
        capacity *= 2;
        stack = static_cast<splay_map_node **>(
            realloc_or_exit(stack, capacity * sizeof(splay_map_node *)));
      }
      stack[depth++] = node;
      node = node->left;
    }
    if (depth == 0) break;
    node = stack[--depth];
    result = callback(node, data);
    if (result != 0) break;
    // Read after the callback, which therefore must not free this node or relink the tree; even a
    // lookup relinks it.
    node = node->right;
  }
  free(stack);
  return result;
}

// Only the low 32 bits count, read as signed, so -1 sorts before 0. Comparing instead of
// subtracting avoids overflow at the extremes.
int splay_compare_ints(splay_map_key a, splay_map_key b) {
  int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Orders whole words as unsigned, so a key with its top bit set sorts after those without it.
int splay_compare_pointers(splay_map_key a, splay_map_key b) {
  uint64_t x = a, y = b;
  return x < y ? -1 : x > y ? 1 : 0;
}

int splay_compare_strings(splay_map_key a, splay_map_key b) {
  return strcmp(reinterpret_cast<const char *>(a),
                reinterpret_cast<const char *>(b));
}

void splay_delete_pointer(splay_map_key key_or_value) {
  free(reinterpret_cast<void *>(key_or_value));
}
