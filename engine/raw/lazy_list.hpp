// A list of records that a read tree keeps as the bytes it validated, decoded on first use: a
// Code attribute's instructions and a StackMapTable's frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/shared_bytes.hpp"

namespace quorvane::engine::raw {

// The interface of a vector of T. A list built in memory holds its items. A list the reader made
// holds the bytes it validated and decodes them on first use, once even when several threads
// read it at the same time; until something changes the list, source() offers those bytes so
// that the writer can copy them through. Any access that may change the list (the non-const
// members) first withdraws the offer, so edits always win over the bytes read.
template <class T>
class LazyList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;
  // Decodes bytes that the reader has validated.
  using Decoder = void (*)(Bytes bytes, std::vector<T>& out);

  LazyList() = default;
  LazyList(std::vector<T> items)  // NOLINT(google-explicit-constructor)
      : items_(std::move(items)) {}
  LazyList(std::initializer_list<T> items) : items_(items) {}
  // The list of `count` items that `decode` makes of `bytes` when first read.
  static LazyList read(SharedBytes bytes, std::size_t count, Decoder decode) {
    LazyList list;
    list.source_ = KeptBytes(std::move(bytes));
    list.decode_ = decode;
    list.count_ = static_cast<std::uint32_t>(count);
    list.state_.store(kUndecoded, std::memory_order_relaxed);
    return list;
  }

  LazyList(const LazyList& other)
      : source_(other.source_), decode_(other.decode_), count_(other.count_) {
    // A list still holding its bytes may be decoding in another thread: copy the items only
    // once they are ready, else decode again from the bytes on first use.
    const bool ready = other.state_.load(std::memory_order_acquire) == kReady;
    if (ready) items_ = other.items_;
    state_.store(ready ? kReady : kUndecoded, std::memory_order_relaxed);
  }
  LazyList(LazyList&& other) noexcept
      : items_(std::move(other.items_)),
        source_(std::move(other.source_)),
        decode_(other.decode_),
        count_(other.count_) {
    state_.store(other.state_.load(std::memory_order_acquire), std::memory_order_relaxed);
    other.items_.clear();
    other.state_.store(kReady, std::memory_order_relaxed);
  }
  LazyList& operator=(const LazyList& other) {
    if (this != &other) *this = LazyList(other);
    return *this;
  }
  LazyList& operator=(LazyList&& other) noexcept {
    if (this != &other) {
      items_ = std::move(other.items_);
      source_ = std::move(other.source_);
      decode_ = other.decode_;
      count_ = other.count_;
      state_.store(other.state_.load(std::memory_order_acquire), std::memory_order_relaxed);
      other.items_.clear();
      other.state_.store(kReady, std::memory_order_relaxed);
    }
    return *this;
  }
  ~LazyList() = default;

  std::size_t size() const {
    return state_.load(std::memory_order_acquire) == kReady ? items_.size() : count_;
  }
  bool empty() const { return size() == 0; }
  const T* data() const { return decoded().data(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return decoded()[i]; }
  const T& at(std::size_t i) const { return decoded().at(i); }
  const T& front() const { return decoded().front(); }
  const T& back() const { return decoded().back(); }

  // The items to change in place.
  std::vector<T>& edit() {
    (void)decoded();
    source_.drop();
    return items_;
  }
  T* data() { return edit().data(); }
  T* begin() { return edit().data(); }
  T* end() { return begin() + items_.size(); }
  T& operator[](std::size_t i) { return edit()[i]; }
  T& at(std::size_t i) { return edit().at(i); }
  T& front() { return edit().front(); }
  T& back() { return edit().back(); }
  void push_back(T item) { edit().push_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return edit().emplace_back(std::forward<Args>(args)...);
  }
  T* erase(const T* first, const T* last) {
    std::vector<T>& items = edit();
    const auto from = items.begin() + (first - items.data());
    const auto it = items.erase(from, from + (last - first));
    return items.data() + (it - items.begin());
  }
  T* erase(const T* at) { return erase(at, at + 1); }
  void pop_back() { edit().pop_back(); }
  void clear() { edit().clear(); }
  void reserve(std::size_t n) { edit().reserve(n); }
  void resize(std::size_t n) { edit().resize(n); }

  // The bytes read, while nothing may have changed the list.
  std::optional<Bytes> source() const { return source_.get(); }
  // The buffer the bytes were read from (null for a list built in memory).
  const std::shared_ptr<const ByteVector>& source_owner() const { return source_.owner(); }

  friend bool operator==(const LazyList& a, const LazyList& b) {
    return a.decoded() == b.decoded();
  }

 private:
  enum State : std::uint8_t { kReady, kUndecoded, kDecoding };

  const std::vector<T>& decoded() const {
    if (state_.load(std::memory_order_acquire) != kReady) [[unlikely]]
      decode();
    return items_;
  }
  void decode() const {
    std::uint8_t seen = kUndecoded;
    if (state_.compare_exchange_strong(seen, kDecoding, std::memory_order_acq_rel)) {
      try {
        std::vector<T> items;
        decode_(source_.read(), items);
        items_ = std::move(items);
      } catch (...) {
        state_.store(kUndecoded, std::memory_order_release);
        state_.notify_all();
        throw;
      }
      state_.store(kReady, std::memory_order_release);
      state_.notify_all();
      return;
    }
    // Another thread decodes: wait until it is done (or gave up, and then try again).
    while (seen != kReady) {
      if (seen == kDecoding) state_.wait(kDecoding, std::memory_order_acquire);
      seen = state_.load(std::memory_order_acquire);
      if (seen == kUndecoded) return decode();
    }
  }

  mutable std::vector<T> items_{};
  KeptBytes source_{};
  Decoder decode_ = nullptr;
  std::uint32_t count_ = 0;
  mutable std::atomic<std::uint8_t> state_{kReady};
};

}  // namespace quorvane::engine::raw
