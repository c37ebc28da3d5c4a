// A ZIP writer front that deflates file entries on worker threads while the calling thread
// prepares the next ones, and still hands every entry to the writer in call order, from the
// calling thread. The writer sees the very calls, with the very bytes, that writing each entry
// at once would make; an entry that could fail for a reason other than a write (its name, its
// fields, its method) first waits for the entries before it and is then written at once, so
// such a failure comes at the same entry and before anything later is prepared. A write that
// fails (a full disk) fails the same entry with the same file left, though the caller may have
// prepared a few later entries meanwhile, as it may already while the writer buffers.
//
// Memory in flight is bounded: a few MB of data to deflate, a few dozen entries. Workers start
// as the queue grows, up to a few, and are woken once per few entries; the calling thread, when
// it must wait for an entry, deflates queued ones itself instead, so a busy machine that gives
// the workers no time costs little more than writing at once. An entry that cannot be deflated
// ahead (out of memory) is deflated again as it is written, failing or succeeding as the writer
// alone would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/archive/archive_error.hpp"
#include "engine/archive/inflate.hpp"
#include "engine/archive/zip_writer.hpp"
#include "engine/base/bytes.hpp"

namespace quorvane::engine::archive {

// Whether rewrites deflate on worker threads (on unless a test turns it off, to compare the two
// roads).
void set_parallel_deflate(bool enabled);
bool parallel_deflate_enabled();

class ParallelDeflateWriter {
 public:
  // Writes through `writer`, which outlives this; `workers` 0 writes every entry at once.
  ParallelDeflateWriter(zip::ZipWriter& writer, unsigned workers);
  // Stops the workers; entries still queued are dropped unwritten.
  ~ParallelDeflateWriter();
  ParallelDeflateWriter(const ParallelDeflateWriter&) = delete;
  ParallelDeflateWriter& operator=(const ParallelDeflateWriter&) = delete;

  // The workers a rewrite uses on this machine, 0 when parallel deflate is off.
  static unsigned default_workers();

  // Each writes the queued entries first, then its own.
  ArchiveResult<void> add_directory(std::string_view name, const zip::EntryOptions& options);
  ArchiveResult<void> copy_raw(std::string_view name, const zip::RawEntry& entry);
  // A deflated entry the writer is sure to accept is queued; `data` must stay valid until it is
  // written, unless it is the contents of `owned`, which the queue keeps.
  ArchiveResult<void> add_file(std::string_view name, const zip::EntryOptions& options, Bytes data,
                               ByteVector owned);
  // Writes every queued entry in order; the first failure stops the writing and is returned
  // (later entries stay unwritten).
  ArchiveResult<void> drain();

 private:
  struct Job;

  ArchiveResult<void> write_front();  // waits for the oldest entry, then writes it
  ArchiveResult<void> write_finished();
  bool queue_full(std::size_t more) const;
  void wake_workers();  // for the entries queued since the last wake
  void start_worker();
  void work();
  // Deflates `job` with `lock` let go meanwhile, and marks it done.
  void deflate_job(Deflater& deflater, Job& job, std::unique_lock<std::mutex>& lock);

  zip::ZipWriter& writer_;
  unsigned max_workers_;
  std::vector<std::thread> workers_;
  std::deque<std::unique_ptr<Job>> queued_;  // in write order; the calling thread's alone
  std::unordered_set<std::string_view> queued_names_;
  std::size_t queued_bytes_ = 0;
  std::size_t unannounced_ = 0;  // entries queued since the workers were last woken
  Deflater own_;                 // the calling thread's, for entries it deflates itself

  std::mutex mutex_;  // guards what follows and every job's `done`
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<Job*> to_deflate_;
  bool stopping_ = false;
};

}  // namespace quorvane::engine::archive
