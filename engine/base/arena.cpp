#include "engine/base/arena.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace quorvane::engine {

namespace {

// Every allocation is preceded by the arena it came from, null for the heap.
constexpr std::size_t kHeader = sizeof(Arena*);

constexpr std::size_t round_up(std::size_t n) {
  return (n + alignof(void*) - 1) & ~(alignof(void*) - 1);
}

thread_local Arena* current = nullptr;

}  // namespace

struct Arena {
  struct Block {
    Block* next;
  };
  // Allocations not freed yet, less those counted as made only when the scope closes: while the
  // scope is open only its thread can free (and count down), and counting up is left to
  // `made`, a plain counter.
  std::atomic<std::size_t> live{0};
  std::size_t made = 0;
  Block* blocks = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::size_t next_block = 0;

  static Arena* open(std::size_t first_block);
  void* take(std::size_t bytes);
  void add_block(std::size_t bytes);
  void release() noexcept;
};

Arena* Arena::open(std::size_t first_block) {
  const std::size_t size = std::max<std::size_t>(round_up(first_block), 256);
  void* memory = std::malloc(round_up(sizeof(Arena)) + size);
  if (memory == nullptr) throw std::bad_alloc();
  Arena* arena = new (memory) Arena;
  arena->next = static_cast<char*>(memory) + round_up(sizeof(Arena));
  arena->end = arena->next + size;
  arena->next_block = size * 2;
  return arena;
}

void Arena::add_block(std::size_t bytes) {
  const std::size_t size = std::max(bytes, next_block);
  void* memory = std::malloc(round_up(sizeof(Block)) + size);
  if (memory == nullptr) throw std::bad_alloc();
  blocks = new (memory) Block{blocks};
  next = static_cast<char*>(memory) + round_up(sizeof(Block));
  end = next + size;
  next_block = size * 2;
}

void* Arena::take(std::size_t bytes) {
  if (static_cast<std::size_t>(end - next) < bytes) [[unlikely]]
    add_block(bytes);
  void* p = next;
  next += bytes;
  ++made;
  return p;
}

void Arena::release() noexcept {
  for (Block* b = blocks; b != nullptr;) {
    Block* after = b->next;
    std::free(b);
    b = after;
  }
  this->~Arena();
  std::free(this);
}

ArenaScope::ArenaScope(std::size_t first_block)
    : arena_(Arena::open(first_block)), outer_(current) {
  current = arena_;
}

ArenaScope::~ArenaScope() {
  current = outer_;
  // Counts the allocations made in; if every one is already freed, nobody else will.
  const std::size_t made = arena_->made;
  if (arena_->live.fetch_add(made, std::memory_order_acq_rel) + made == 0) arena_->release();
}

void* arena_allocate(std::size_t bytes) {
  const std::size_t size = kHeader + round_up(bytes);
  Arena* arena = current;
  void* p = arena != nullptr ? arena->take(size) : ::operator new(size);
  *static_cast<Arena**>(p) = arena;
  return static_cast<char*>(p) + kHeader;
}

void arena_deallocate(void* p) noexcept {
  if (p == nullptr) return;
  void* start = static_cast<char*>(p) - kHeader;
  Arena* arena = *static_cast<Arena**>(start);
  if (arena == nullptr) {
    ::operator delete(start);
  } else if (arena->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    arena->release();
  }
}

}  // namespace quorvane::engine
