/*
 * Implements the parallel deflating front. add_file puts each deflatable entry in a Job owned by
 * queued_, the calling thread's write-order list, and hands a raw pointer to to_deflate_, the list
 * that workers and the calling thread take from under mutex_. write_front takes the oldest Job,
 * deflates pending jobs itself until that one is done, then writes it. add_directory and copy_raw
 * drain first, so the writer sees every call in call order.
 */
#include "engine/archive/parallel_deflate.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#include "engine/archive/inflate.hpp"

namespace quorvane::engine::archive {

namespace {

// queue_full applies these only when the queue is not empty, so an entry over 4 MB is still
// queued, alone. With 3 MB queued, a 2 MB entry makes 5 MB, so the front is written first.
constexpr std::size_t kMaxQueued = 64;
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
constexpr unsigned kMaxWorkers = 4;
// Workers are woken once per this many entries, not per entry: a wake costs about what a small
// class costs to deflate.
constexpr std::size_t kWakeBatch = 8;

std::atomic<bool> parallel_enabled{true};

}  // namespace

void set_parallel_deflate(bool enabled) {
  parallel_enabled.store(enabled, std::memory_order_relaxed);
}

bool parallel_deflate_enabled() {
  return parallel_enabled.load(std::memory_order_relaxed);
}

// Owned by queued_; to_deflate_ holds a raw pointer until a thread takes it. `data` views the
// caller's bytes or `owned`'s buffer.
struct ParallelDeflateWriter::Job {
  std::string name;
  zip::EntryOptions options;
  Bytes data;
  ByteVector owned;
  // Set by the worker that took it, under the mutex.
  bool done = false;
  bool deflated = false;  // false when done: the worker ran out of memory
  ByteVector compressed;
  std::uint32_t crc32 = 0;
};

ParallelDeflateWriter::ParallelDeflateWriter(zip::ZipWriter& writer, unsigned workers)
    : writer_(writer), max_workers_(workers) {}

// stopping_ is set under the lock so a waiting worker cannot miss it. A worker in the middle of
// deflating finishes that job, and join returns before the members it uses are destroyed.
ParallelDeflateWriter::~ParallelDeflateWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

unsigned ParallelDeflateWriter::default_workers() {
  if (!parallel_deflate_enabled()) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  // One core is left to the calling thread: 8 cores give min(7, 4) = 4 workers and 2 give 1. A
  // count of 0 (unknown) gives 0.
  return cores > 1 ? std::min(cores - 1, kMaxWorkers) : 0;
}

ArchiveResult<void> ParallelDeflateWriter::add_directory(std::string_view name,
                                                         const zip::EntryOptions& options) {
  QV_TRY(drain());
  return writer_.add_directory(name, options);
}

ArchiveResult<void> ParallelDeflateWriter::copy_raw(std::string_view name,
                                                    const zip::RawEntry& entry) {
  QV_TRY(drain());
  return writer_.copy_raw(name, entry);
}

ArchiveResult<void> ParallelDeflateWriter::add_file(std::string_view name,
                                                    const zip::EntryOptions& options, Bytes data,
                                                    ByteVector owned) {
  // These entries are written at once after a drain: with no workers, when the method is not
  // deflate, when the name is already queued (the duplicate refusal must fall on this entry, in
  // order), or when the writer would refuse the entry.
  if (max_workers_ == 0 || options.method != zip::kMethodDeflated || queued_names_.contains(name) ||
      !writer_.accepts_file(name, options)) {
    QV_TRY(drain());
    return writer_.add_file(name, options, data);
  }
  // Finished entries at the front are written first, then the oldest are written until this entry
  // fits.
  QV_TRY(write_finished());
  while (queue_full(data.size())) QV_TRY(write_front());

  auto job = std::make_unique<Job>();
  job->name = name;
  job->options = options;
  job->data = data;
  // Moving the vector keeps its buffer, so `data` still points into it.
  job->owned = std::move(owned);  // the bytes stay where `data` points
  {
    const std::lock_guard lock(mutex_);
    to_deflate_.push_back(job.get());
  }
  // The view points into the heap-allocated Job's name, which stays put until write_front erases
  // it.
  queued_names_.insert(job->name);
  queued_bytes_ += data.size();
  queued_.push_back(std::move(job));
  if (++unannounced_ >= kWakeBatch) wake_workers();
  return {};
}

void ParallelDeflateWriter::wake_workers() {
  if (unannounced_ == 0) return;
  unannounced_ = 0;
  if (workers_.size() < max_workers_) start_worker();
  work_ready_.notify_all();
}

ArchiveResult<void> ParallelDeflateWriter::drain() {
  while (!queued_.empty()) QV_TRY(write_front());
  return {};
}

ArchiveResult<void> ParallelDeflateWriter::write_front() {
  // The wait below ends only once the deflating thread is finished with the job, so the job can be
  // freed on return.
  const std::unique_ptr<Job> job = std::move(queued_.front());
  queued_.pop_front();
  queued_names_.erase(job->name);
  queued_bytes_ -= job->data.size();
  wake_workers();
  {
    // Rather than sleep, the calling thread deflates what no worker has taken yet, oldest first
    // (the entry it waits for among them).
    std::unique_lock lock(mutex_);
    // If a worker already took this job, the loop still takes other pending jobs until to_deflate_
    // is empty, then waits. deflate_job drops the lock, so `done` is checked again after each job.
    while (!job->done && !to_deflate_.empty()) {
      Job* next = to_deflate_.front();
      to_deflate_.pop_front();
      deflate_job(own_, *next, lock);
    }
    job_done_.wait(lock, [&] { return job->done; });
  }
  // The job was not deflated (out of memory, or the deflater returned nothing), so the writer
  // deflates it itself, with the outcome writing at once would have.
  if (!job->deflated) return writer_.add_file(job->name, job->options, job->data);
  return writer_.add_deflated_file(job->name, job->options,
                                   {job->compressed, job->crc32, job->data.size()});
}

ArchiveResult<void> ParallelDeflateWriter::write_finished() {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (queued_.empty() || !queued_.front()->done) return {};
    }
    QV_TRY(write_front());
  }
}

bool ParallelDeflateWriter::queue_full(std::size_t more) const {
  return !queued_.empty() &&
         (queued_.size() >= kMaxQueued || queued_bytes_ + more > kMaxQueuedBytes);
}

void ParallelDeflateWriter::start_worker() {
  try {
    workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Capping at the threads that exist stops further attempts; at 0, later add_file calls write
    // at once.
    max_workers_ = static_cast<unsigned>(workers_.size());  // the system is out of threads
  }
}

void ParallelDeflateWriter::work() {
  Deflater deflater;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !to_deflate_.empty(); });
    if (stopping_) return;
    Job* job = to_deflate_.front();
    to_deflate_.pop_front();
    deflate_job(deflater, *job, lock);
  }
}

void ParallelDeflateWriter::deflate_job(Deflater& deflater, Job& job,
                                        std::unique_lock<std::mutex>& lock) {
  // Released so that others can queue and take jobs meanwhile. The results are stored under the
  // lock, so they are seen together with `done`.
  lock.unlock();
  // Out of memory here, the entry is deflated again as it is written, and meets it there.
  bool deflated = false;
  ByteVector kept;
  try {
    if (const std::optional<Bytes> compressed = deflater.deflate(job.data)) {
      kept.assign(compressed->begin(), compressed->end());
      deflated = true;
    }
  } catch (const std::bad_alloc&) {
    deflated = false;
  }
  const std::uint32_t crc = deflated ? crc32_of(job.data) : 0;
  lock.lock();
  job.compressed = std::move(kept);
  job.crc32 = crc;
  job.deflated = deflated;
  job.done = true;
  job_done_.notify_all();
}

}  // namespace quorvane::engine::archive
