// Block memory for the lists of one tree as a reader builds it: one bump allocation each instead
// of one malloc, and the blocks go back to the heap at once when the last of those lists does.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace quorvane::engine {

struct Arena;

// While a scope is open on a thread, every ArenaAllocator allocation on that thread comes from
// its arena; at any other time from the heap, so that edits to a tree after reading cannot grow
// its arena. Each allocation knows where it came from, which is what lets a list move freely
// between trees: an arena lives until its scope has closed and every allocation from it is
// freed, whoever holds it by then. Scopes nest; the inner one wins until it closes.
class ArenaScope {
 public:
  // `first_block` sizes the first block; later ones double.
  explicit ArenaScope(std::size_t first_block);
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  Arena* arena_;
  Arena* outer_;
};

// `bytes` from the open scope's arena, or from the heap; deallocate takes either.
void* arena_allocate(std::size_t bytes);
void arena_deallocate(void* p) noexcept;

// Stateless, so that a vector with it moves and swaps like one with std::allocator.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  ArenaAllocator() = default;
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(void*), "arena allocations are pointer-aligned");
    if (n > max_size()) throw std::bad_array_new_length();
    return static_cast<T*>(arena_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { arena_deallocate(p); }
  static constexpr std::size_t max_size() { return (std::size_t{1} << 48) / sizeof(T); }

  friend bool operator==(const ArenaAllocator&, const ArenaAllocator&) { return true; }
};

}  // namespace quorvane::engine
