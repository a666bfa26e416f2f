#include "index/scan_messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>

#include "index/header_scanner.h"
#include "index/thread_index.h"
#include "platform/content_sum.h"
#include "platform/memory_pages.h"
#include "platform/memory_piece_reader.h"
#include "platform/signals.h"

// How the work is shared. The text is cut into chunks that start at line starts; since every
// line starts a piece, a chunk's pieces are those of one pass over the whole text. Workers scan
// chunks at once, each from a fresh scanner state, and one joiner takes their results in file
// order and fixes up what depended on the state before the chunk:
//
// - The header tests: a piece that begins with "#" puts the scanner in a state that does not
//   depend on the one before, so from a chunk's first such piece on, the worker's findings
//   hold. The joiner scans the pieces before it again with the true state (they may complete
//   a header that began in an earlier chunk); a chunk without a "#" piece it scans whole.
// - The month: a date without a month takes the one in force. Workers start with a month no
//   date line gives, so that the joiner can put the month in force into the dates that took it.
// - The lone-LF flags: each message's flag covers the pieces from its "#" piece to the next
//   message's; the joiner adds what the pieces before the chunk's first "#" piece brought.
// - The threads: each worker numbers the subject keys of its chunk in order of first
//   appearance; the joiner looks them up in that order in the file's index.
// - The extents: each message's ends where the next one starts, so the joiner keeps the last
//   message open until a later chunk or the end of the text closes it.

namespace korvant {

namespace {

// Chunks are large enough that the joins cost nothing beside the scan, and small enough that
// the chunks in flight (two per worker, 64 MB in all from four to sixteen workers) hold few
// records and the last chunks leave no worker idle long. With fewer workers they are larger,
// up to 8 MB: the workers, the joiner and the storer then take turns less often, which
// counts where they share few CPUs (on two, 8 MB chunks take 2% less time than 2 MB ones).
constexpr std::size_t smallest_chunk_bytes = std::size_t{2} << 20;
constexpr std::size_t largest_chunk_bytes = std::size_t{8} << 20;
constexpr std::size_t in_flight_bytes = std::size_t{64} << 20;
constexpr unsigned chunks_per_worker = 2;
// Chunks read ahead of a scan on one thread: enough to keep the disk busy.
constexpr std::uint64_t serial_read_ahead = 4;
// Workers that read enough around their own first touches that no chunk is read ahead.
constexpr unsigned read_ahead_below = 8;
// Besides the workers: the joiner and the storer.
constexpr unsigned helper_threads = 2;
// The month that no date line gives: the date parse writes only "01" to "12" there.
constexpr std::array<char, 2> month_from_before = {'\xff', '\xff'};
// The record store's memory that the workers fault in ahead of the storer, and how much of it
// one worker takes at a time, after a chunk.
constexpr std::size_t fault_ahead_bytes = std::size_t{8} << 20;
constexpr std::size_t faulted_at_once = std::size_t{1} << 20;
// Pieces between two looks at the interruption flag: well under a millisecond.
constexpr unsigned pieces_between_checks = 4096;

// Tells, for each extent, whether one of its lines ends in a lone LF. An extent ends where a
// completed header's "#" piece begins, which is always the latest "#" piece seen.
class lone_lf_tracker {
 public:
  void piece_read(bool began_with_hash, bool lone_lf) {
    if (began_with_hash) {
      extent_ |= tail_;
      tail_ = false;
    }
    tail_ |= lone_lf;
  }
  // A header was completed: returns the flag of the extent that its "#" piece ends.
  bool message_started() {
    bool ended = extent_;
    extent_ = tail_;
    tail_ = false;
    return ended;
  }
  // A lone LF since the start of the extent now open.
  bool any() const { return extent_ || tail_; }
  // Goes on from the state of `later`, which started fresh at a chunk's first piece and saw
  // the whole chunk, when this tracker has seen the chunk's pieces up to its first "#" piece.
  // From that piece on, `later` saw what a pass from the start sees; only the extent open
  // there, until a header completes, also holds what this tracker had found.
  void take_over(const lone_lf_tracker& later, bool completed_since) {
    extent_ = later.extent_ || (!completed_since && any());
    tail_ = later.tail_;
  }

 private:
  bool extent_ = false;  // before the latest "#" piece
  bool tail_ = false;    // from the latest "#" piece on
};

// Where the header tests stand between two pieces.
struct scan_state {
  header_scanner scanner;
  lone_lf_tracker lone_lf;
};

// Runs the header tests over the pieces that `reader` gives, from `state` on. For each header
// completed whose "#" piece stands at `messages_from` or later, calls `message(h, ended)`,
// where `ended` tells whether the extent that the header's "#" piece closes holds a lone LF;
// the pieces of one before it stay in the extent before the first message. When `first_hash` is
// given, it gets the offset of the first piece that begins with "#", and stays as it is when none
// does. Looks at the interruption flag, and at `stopping` when that is given, every
// pieces_between_checks pieces: returns false when `stopping` was set before the end.
template <typename Message>
bool scan_pieces(memory_piece_reader& reader, scan_state& state, std::uint64_t messages_from,
                 const std::atomic<bool>* stopping, std::uint64_t* first_hash, Message&& message) {
  bool hash_seen = first_hash == nullptr;
  piece p;
  std::uint64_t since_check = 0;
  for (;;) {
    if (state.scanner.outside_header()) state.lone_lf.piece_read(false, reader.skip_unmarked());
    if (!reader.next(p)) return true;
    if (++since_check >= pieces_between_checks) {
      check_interrupt();
      if (stopping != nullptr && stopping->load(std::memory_order_relaxed)) return false;
      since_check = 0;
    }
    const bool complete = state.scanner.scan(p);
    const bool hash = state.scanner.began_with_hash();
    if (hash && !hash_seen) {
      *first_hash = p.offset;
      hash_seen = true;
    }
    state.lone_lf.piece_read(hash, p.lone_lf());
    if (!complete) continue;
    const header h = state.scanner.completed();
    if (h.offset < messages_from) continue;
    message(h, state.lone_lf.message_started());
  }
}

// What a worker finds in one chunk, scanning it from a fresh state.
struct chunk_scan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;         // the chunk's end, or the first Ctrl-Z in it
  bool text_ends = false;        // a Ctrl-Z ended the text at `end`
  std::uint64_t first_hash = 0;  // the first piece beginning with "#", or `end`
  // One record per header completed from `first_hash` on, in file order, with the thread
  // numbered in `keys` and the month month_from_before where it came from before the chunk.
  // The last record's extent is still open: its length is 0 and its lone-LF bit clear.
  std::vector<message_record> records;
  // A line between `first_hash` and the first record's "#" piece ends in a lone LF.
  bool lone_lf_before_first = false;
  thread_index keys;
  std::vector<std::uint64_t> key_hashes;  // of `keys`, in thread order
  std::uint64_t content_sum = 0;          // of the bytes [begin, end)
  scan_state state;                       // at `end`
  subject_line last_subject;              // of the last record

  // Set by the join: the records it finished before this chunk's own (the messages that the
  // chunk's first pieces closed, at most two), and how many of `records` are final.
  std::vector<message_record> closed_before;
  std::size_t finished = 0;

  // Forgets an earlier chunk's findings, for the chunk between `begin` and `end`.
  void start_over() {
    first_hash = end;
    records.clear();
    lone_lf_before_first = false;
    keys.clear();
    key_hashes.clear();
    content_sum = 0;
    state = scan_state();
    state.scanner.set_month(month_from_before);
    last_subject = {};
    closed_before.clear();
    finished = 0;
  }

  // A header completed; `ended` tells whether the extent that its "#" piece closes holds a
  // lone LF.
  void message_started(const header& h, bool ended) {
    if (records.empty()) {
      lone_lf_before_first = ended;
    } else {
      message_record& before = records.back();
      before.length = h.offset - before.offset;
      if (ended) before.thread_and_flag |= message_record::lone_lf_bit;
    }
    bool is_new = false;
    const std::uint64_t key_hash = thread_index::hash(h.key);
    const auto thread = static_cast<std::uint32_t>(keys.find_or_add(h.key, key_hash, is_new));
    if (is_new) key_hashes.push_back(key_hash);
    // Written in place, field by field: a record put together apart and then copied is read
    // back in wider pieces than it was written in, which the processor cannot forward.
    message_record& r = records.emplace_back();
    r.offset = h.offset;
    r.thread_and_flag = thread;
    r.date = *h.date;
    last_subject = *h.subject;
  }
};

// The records that store_chunk() hands to the store.
std::size_t stored_records(const chunk_scan& c) {
  return c.closed_before.size() + c.finished;
}

// Hands a joined chunk's finished records to the store, in file order.
void store_chunk(const chunk_scan& c, record_store& records) {
  records.append(c.closed_before);
  records.append(std::span<const message_record>(c.records.data(), c.finished));
}

// The chunks of a text: chunk k starts at the first line start at or after k * chunk_bytes and
// ends where the next one starts. A chunk that no line starts in is empty.
class chunk_plan {
 public:
  chunk_plan(const char* data, std::uint64_t size, std::uint64_t messages_from,
             std::size_t chunk_bytes,
             const std::function<void(std::uint64_t, std::uint64_t)>& read_ahead)
      : data_(data),
        size_(size),
        messages_from_(messages_from),
        chunk_bytes_(chunk_bytes),
        read_ahead_(read_ahead) {}

  const char* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t messages_from() const { return messages_from_; }
  std::uint64_t count() const { return size_ == 0 ? 0 : (size_ - 1) / chunk_bytes_ + 1; }

  // Asks for the bytes of chunks [first, first + count) to be read ahead.
  void read_ahead(std::uint64_t first, std::uint64_t count) const {
    if (read_ahead_ && first < this->count()) {
      read_ahead_(first * chunk_bytes_, count * chunk_bytes_);
    }
  }

  void bounds(std::uint64_t k, chunk_scan& c) const {
    const std::uint64_t from = k * chunk_bytes_;
    const std::uint64_t to = size_ - from > chunk_bytes_ ? from + chunk_bytes_ : size_;
    c.text_ends = false;
    c.begin = from == 0 ? 0 : first_lf(from - 1, to - 1) + 1;
    if (c.begin >= to) {
      // The search stopped at the chunk's end: a long line runs through it, and it belongs to
      // the chunk where that line starts.
      c.begin = c.end = from;
      return;
    }
    c.end = to == size_ ? size_ : first_lf(to - 1, size_) + 1;
    if (c.end > size_) c.end = size_;
  }

 private:
  // The first LF in [from, to), or `to`.
  std::uint64_t first_lf(std::uint64_t from, std::uint64_t to) const {
    if (from >= to) return to;
    const void* lf = std::memchr(data_ + from, '\n', to - from);
    return lf == nullptr ? to : static_cast<std::uint64_t>(static_cast<const char*>(lf) - data_);
  }

  const char* data_;
  std::uint64_t size_;
  std::uint64_t messages_from_;
  std::uint64_t chunk_bytes_;
  const std::function<void(std::uint64_t, std::uint64_t)>& read_ahead_;
};

// Scans chunk k into `out`. Returns false when `stopping` was set before the end.
bool scan_chunk(const chunk_plan& plan, std::uint64_t k, chunk_scan& out,
                const std::atomic<bool>* stopping) {
  plan.bounds(k, out);
  out.start_over();
  memory_piece_reader reader(plan.data(), plan.size(), out.begin, out.end, '#');
  if (!scan_pieces(reader, out.state, plan.messages_from(), stopping, &out.first_hash,
                   [&](const header& h, bool ended) { out.message_started(h, ended); })) {
    return false;
  }
  // The reader found the first Ctrl-Z, if the chunk holds one, as it marked the line ends.
  out.end = reader.end();
  out.text_ends = reader.ctrl_z_found();
  out.first_hash = std::min(out.first_hash, out.end);
  out.content_sum = reader.sum_read();
  return true;
}

// Puts the chunks together in file order into the state one pass from the start would have,
// and tells in each chunk which records are finished; store_chunk() takes them from there.
class scan_join {
 public:
  scan_join(const chunk_plan& plan, phase_counters& progress, std::vector<std::string>* thread_keys)
      : data_(plan.data()),
        size_(plan.size()),
        messages_from_(plan.messages_from()),
        progress_(progress),
        thread_keys_(thread_keys) {}

  // Takes the next chunk in file order; its records are changed on the way.
  void add(chunk_scan& c) {
    if (c.begin == c.end && !c.text_ends) return;
    check_interrupt();
    rescan(c.begin, c.first_hash, c.closed_before);
    if (c.first_hash < c.end) take_over(c);
    text_end_ = c.end;
    content_sum_ += c.content_sum;
    progress_.messages.store(messages_, std::memory_order_relaxed);
    progress_.bytes.store(text_end_, std::memory_order_relaxed);
  }

  // Closes the last message at the end of the text and hands it to `records`, once every
  // chunk's records are stored.
  scan_summary finish(record_store& records) {
    scan_summary summary;
    if (messages_ == 0) {
      preamble_end_ = text_end_;
      preamble_lone_lf_ = state_.lone_lf.any();
    } else {
      std::vector<message_record> last;
      close_pending(text_end_, state_.lone_lf.any(), last);
      records.append(last);
    }
    summary.messages = messages_;
    summary.threads = threads_.size();
    summary.preamble_end = preamble_end_;
    summary.preamble_lone_lf = preamble_lone_lf_;
    summary.input_end = text_end_;
    summary.file_end = size_;
    // The bytes from the first Ctrl-Z on are not scanned, only copied: they are summed here.
    summary.content_sum =
        content_sum_ + content_sum(data_ + text_end_, size_ - text_end_, text_end_);
    summary.last_subject = last_subject_.preview();
    return summary;
  }

 private:
  // Scans [begin, end) with the true state; the messages closed there go to `closed`.
  void rescan(std::uint64_t begin, std::uint64_t end, std::vector<message_record>& closed) {
    memory_piece_reader reader(data_, size_, begin, end, '#');
    scan_pieces(reader, state_, messages_from_, nullptr, nullptr, [&](const header& h, bool ended) {
      message_record r;
      r.offset = h.offset;
      r.thread_and_flag = thread_of(h.key, thread_index::hash(h.key));
      r.date = *h.date;
      message_started(r, ended, closed);
      last_subject_ = *h.subject;
    });
  }

  // Takes the worker's findings from the chunk's first "#" piece on, once the pieces before it
  // have been scanned with the true state.
  void take_over(chunk_scan& c) {
    const std::array<char, 2> month = state_.scanner.month();
    if (!c.records.empty()) {
      number_threads(c.keys, c.key_hashes);
      for (message_record& r : c.records) {
        r.thread_and_flag =
            (r.thread_and_flag & message_record::lone_lf_bit) | threads_of_keys_[r.thread() - 1];
        if (r.date[2] == month_from_before[0] && r.date[3] == month_from_before[1]) {
          r.date[2] = month[0];
          r.date[3] = month[1];
        }
      }
      message_started(c.records.front(), c.lone_lf_before_first || state_.lone_lf.any(),
                      c.closed_before);
      // The worker closed the extents of all but the last.
      c.finished = c.records.size() - 1;
      messages_ += c.finished;
      pending_ = c.records.back();
      last_subject_ = c.last_subject;
    }
    state_.lone_lf.take_over(c.state.lone_lf, !c.records.empty());
    state_.scanner = c.state.scanner;
    if (state_.scanner.month() == month_from_before) state_.scanner.set_month(month);
  }

  // Finds the thread of each key of a chunk, in the order the chunk met them, into
  // threads_of_keys_; `hashes` are their hashes, as the chunk's worker computed them.
  void number_threads(const thread_index& keys, const std::vector<std::uint64_t>& hashes) {
    // Most keys of a chunk are new to the file's index or in parts of it that are not in the
    // caches: the slots of the keys a few places ahead are fetched while one is looked up.
    constexpr std::size_t ahead = 8;
    keys_.clear();
    keys.for_each_key([&](std::string_view key) { keys_.push_back(key); });
    threads_of_keys_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i + ahead < keys_.size()) threads_.prefetch(hashes[i + ahead]);
      threads_of_keys_[i] = thread_of(keys_[i], hashes[i]);
    }
  }

  std::uint32_t thread_of(std::string_view key, std::uint64_t key_hash) {
    bool is_new = false;
    std::uint64_t thread = threads_.find_or_add(key, key_hash, is_new);
    // A record numbers its thread in 31 bits: a file of more subjects cannot be sorted, in
    // a release build as much as in a debug one.
    if (thread >= message_record::lone_lf_bit) throw too_many_threads();
    if (is_new && thread_keys_ != nullptr) thread_keys_->emplace_back(key);
    return static_cast<std::uint32_t>(thread);
  }

  // A message starts with `r` (its thread and date final); `ended` tells whether the extent
  // before it holds a lone LF. The message it closes goes to `closed`.
  void message_started(const message_record& r, bool ended, std::vector<message_record>& closed) {
    if (messages_ == 0) {
      preamble_end_ = r.offset;
      preamble_lone_lf_ = ended;
    } else {
      close_pending(r.offset, ended, closed);
    }
    ++messages_;
    pending_ = r;
    pending_.length = 0;
    pending_.thread_and_flag &= ~message_record::lone_lf_bit;
  }

  void close_pending(std::uint64_t end, bool lone_lf, std::vector<message_record>& closed) {
    pending_.length = end - pending_.offset;
    if (lone_lf) pending_.thread_and_flag |= message_record::lone_lf_bit;
    closed.push_back(pending_);
  }

  const char* data_;
  std::uint64_t size_;
  std::uint64_t messages_from_;
  phase_counters& progress_;
  std::vector<std::string>* thread_keys_;

  scan_state state_;
  thread_index threads_;
  std::vector<std::string_view> keys_;
  std::vector<std::uint32_t> threads_of_keys_;
  message_record pending_;  // the last message, its extent still open; valid once messages_ > 0
  std::uint64_t messages_ = 0;
  std::uint64_t preamble_end_ = 0;
  bool preamble_lone_lf_ = false;
  std::uint64_t text_end_ = 0;
  std::uint64_t content_sum_ = 0;
  subject_line last_subject_;
};

// Workers scan chunks in order into a ring of slots, at most two per worker ahead of the
// store, so memory stays bounded however large the file. One thread joins them in file order,
// another hands their records to the store: the join and the store's copies into memory that
// is new to the process (or into a work file), the two parts that only one thread can do,
// then take turns on no single thread.
class chunk_pipeline {
 public:
  chunk_pipeline(const chunk_plan& plan, unsigned workers, scan_join& join, record_store& records)
      : plan_(plan),
        workers_(workers),
        join_(join),
        records_(records),
        slots_(chunks_per_worker * workers),
        last_(plan.count()) {}

  void run(worker_pool& pool) {
    // As many chunks ahead as are scanned at once: they come from the disk while these are.
    if (reads_ahead()) plan_.read_ahead(0, slots_.size());
    pool.run(
        workers_ + helper_threads,
        [this](unsigned w) {
          if (w == workers_) {
            join_chunks();
          } else if (w == workers_ + 1) {
            store_chunks();
          } else {
            scan_chunks();
          }
        },
        [this] { stop_after_failure(); });
  }

 private:
  enum class stage { free, scanned, joined };
  struct slot {
    chunk_scan scan;
    stage at = stage::free;
  };

  slot& slot_of(std::uint64_t k) { return slots_[k % slots_.size()]; }

  // Many workers keep the disk busy with the reads around their own first touches of a chunk
  // (a few MB each); asking for more beside them only adds work (docs/performance.md).
  bool reads_ahead() const { return workers_ < read_ahead_below; }

  void scan_chunks() {
    for (;;) {
      std::uint64_t k;
      {
        std::unique_lock<std::mutex> hold(lock_);
        slot_free_.wait(
            hold, [&] { return failed_ || next_ >= last_ || next_ < stored_ + slots_.size(); });
        if (failed_ || next_ >= last_) return;
        k = next_++;
      }
      if (reads_ahead()) plan_.read_ahead(k + slots_.size(), 1);
      slot& s = slot_of(k);
      if (!scan_chunk(plan_, k, s.scan, &stopping_)) return;
      const bool text_ends = s.scan.text_ends;
      bool awaited;
      std::span<std::byte> fault_in;
      {
        std::lock_guard<std::mutex> hold(lock_);
        s.at = stage::scanned;
        if (text_ends && k + 1 < last_) last_ = k + 1;
        // The joiner waits for no other chunk; it finds later ones ready when it gets there.
        awaited = k == joined_;
        fault_in = take_room_to_fault_in();
      }
      if (awaited) chunk_scanned_.notify_one();
      if (!fault_in.empty()) faulted_in(fault_in);
      // Chunks past the end of the text are not needed.
      if (text_ends) slot_free_.notify_all();
    }
  }

  void join_chunks() {
    for (std::uint64_t k = 0;; ++k) {
      slot& s = slot_of(k);
      {
        std::unique_lock<std::mutex> hold(lock_);
        chunk_scanned_.wait(hold, [&] { return failed_ || k >= last_ || s.at == stage::scanned; });
        if (failed_ || k >= last_) break;
      }
      join_.add(s.scan);
      bool awaited;
      {
        std::lock_guard<std::mutex> hold(lock_);
        s.at = stage::joined;
        joined_ = k + 1;
        awaited = k == stored_;
      }
      if (awaited) chunk_joined_.notify_one();
    }
    {
      // Every chunk the text needs is joined: chunks still being scanned lie past its end.
      std::lock_guard<std::mutex> hold(lock_);
      joining_done_ = true;
      last_ = std::min(last_, next_);
    }
    stopping_.store(true, std::memory_order_relaxed);
    chunk_joined_.notify_all();
    slot_free_.notify_all();
  }

  void store_chunks() {
    for (std::uint64_t k = 0;; ++k) {
      slot& s = slot_of(k);
      {
        std::unique_lock<std::mutex> hold(lock_);
        chunk_joined_.wait(hold, [&] {
          return failed_ || s.at == stage::joined || (joining_done_ && k >= joined_);
        });
        if (failed_ || s.at != stage::joined) return;
      }
      if (!records_.appends_in_place(stored_records(s.scan))) stop_faulting_in();
      store_chunk(s.scan, records_);
      {
        std::lock_guard<std::mutex> hold(lock_);
        s.at = stage::free;
        stored_ = k + 1;
        plan_room_to_fault_in();
      }
      // One slot is free: one more chunk may be scanned.
      slot_free_.notify_one();
    }
  }

  // The store's memory new to the process takes a page fault at each page's first write, and
  // the storer, one thread, would take them all, while the workers wait for it: the workers
  // fault that memory in ahead of it instead, a piece after each chunk they scan. A page
  // faulted in twice, or one that the storer has written meanwhile, loses nothing.

  // With lock_ held, once a chunk is stored: the room after the stored records, up to
  // fault_ahead_bytes, that no worker has faulted in yet.
  void plan_room_to_fault_in() {
    const std::span<std::byte> room = records_.room_after(fault_ahead_bytes);
    const auto begin = reinterpret_cast<std::uintptr_t>(room.data());
    const std::uintptr_t end = begin + room.size();
    // Room that moved (the store grew into new memory) starts over.
    if (to_fault_from_ < begin || to_fault_from_ > end) to_fault_from_ = begin;
    to_fault_end_ = end;
  }

  // With lock_ held: the next piece of room for a worker to fault in, empty when none is left.
  // Pieces end on multiples of their size, which are whole pages, so that pieces side by side
  // leave no page out.
  std::span<std::byte> take_room_to_fault_in() {
    const std::uintptr_t from = to_fault_from_;
    const std::uintptr_t to =
        std::min<std::uintptr_t>(to_fault_end_, (from / faulted_at_once + 1) * faulted_at_once);
    if (from >= to) return {};
    to_fault_from_ = to;
    ++faulting_;
    return {reinterpret_cast<std::byte*>(from), to - from};
  }

  // Faults in a piece of room that take_room_to_fault_in() gave.
  void faulted_in(std::span<std::byte> piece) {
    fault_in_for_writing(piece.data(), piece.size());
    bool last;
    {
      std::lock_guard<std::mutex> hold(lock_);
      last = --faulting_ == 0;
    }
    if (last) faults_done_.notify_all();
  }

  // Before an append that moves the store's memory (a spill, or a larger reservation): no
  // more room is handed out, and the pieces handed out are done with, so that no worker asks
  // for memory that is given back.
  void stop_faulting_in() {
    std::unique_lock<std::mutex> hold(lock_);
    to_fault_end_ = to_fault_from_;
    faults_done_.wait(hold, [&] { return faulting_ == 0; });
  }

  // Ends the other threads' work after a failure.
  void stop_after_failure() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      failed_ = true;
      last_ = std::min(last_, next_);
    }
    stopping_.store(true, std::memory_order_relaxed);
    chunk_scanned_.notify_all();
    chunk_joined_.notify_all();
    slot_free_.notify_all();
  }

  const chunk_plan& plan_;
  const unsigned workers_;
  scan_join& join_;
  record_store& records_;
  std::vector<slot> slots_;

  std::mutex lock_;
  std::condition_variable chunk_scanned_;  // the joiner waits here
  std::condition_variable chunk_joined_;   // the store waits here
  std::condition_variable slot_free_;      // the workers wait here
  std::uint64_t next_ = 0;                 // the next chunk to scan
  std::uint64_t joined_ = 0;               // chunks joined
  std::uint64_t stored_ = 0;               // chunks stored, their slots free again
  std::uint64_t last_;                     // chunks to scan: fewer once a Ctrl-Z ends the text
  bool joining_done_ = false;
  bool failed_ = false;
  std::atomic<bool> stopping_{false};
  // The store's room (addresses): faulted in before to_fault_from_, to be faulted in from
  // there to to_fault_end_.
  std::uintptr_t to_fault_from_ = 0;
  std::uintptr_t to_fault_end_ = 0;
  unsigned faulting_ = 0;                // workers faulting a piece in
  std::condition_variable faults_done_;  // stop_faulting_in() waits here
};

}  // namespace

std::size_t chunk_bytes_for(unsigned workers) {
  // Whole multiples of the smallest size: from a cold cache, chunks that start off the 2 MB
  // boundaries of the page cache's largest pages cost three times the system time, as
  // workers fault on pages that another worker's read is still bringing in.
  const std::size_t share =
      in_flight_bytes / (std::size_t{chunks_per_worker} * std::max(workers, 1u));
  return std::clamp(share / smallest_chunk_bytes * smallest_chunk_bytes, smallest_chunk_bytes,
                    largest_chunk_bytes);
}

unsigned scan_threads(const sort_settings& settings) {
  return settings.workers + helper_threads;
}

scan_summary scan_messages(const char* data, std::uint64_t size, record_store& records,
                           worker_pool& pool, phase_counters& progress,
                           const sort_settings& settings, std::vector<std::string>* thread_keys,
                           const std::function<void(std::uint64_t, std::uint64_t)>& read_ahead) {
  chunk_plan plan(data, size, settings.messages_from,
                  settings.scan_chunk_bytes != 0 ? settings.scan_chunk_bytes
                                                 : chunk_bytes_for(settings.workers),
                  read_ahead);
  scan_join join(plan, progress, thread_keys);
  if (settings.workers <= 1 || plan.count() <= 1) {
    chunk_scan c;
    plan.read_ahead(0, serial_read_ahead);
    for (std::uint64_t k = 0; k < plan.count(); ++k) {
      plan.read_ahead(k + serial_read_ahead, 1);
      scan_chunk(plan, k, c, nullptr);
      join.add(c);
      store_chunk(c, records);
      if (c.text_ends) break;
    }
  } else {
    // More workers than chunks would only wait.
    const auto workers = static_cast<unsigned>(
        std::min<std::uint64_t>({settings.workers, plan.count(), max_workers}));
    assert(workers + helper_threads <= pool.size());
    chunk_pipeline pipeline(plan, workers, join, records);
    pipeline.run(pool);
  }
  return join.finish(records);
}

}  // namespace korvant
