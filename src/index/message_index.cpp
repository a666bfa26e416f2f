#include "index/message_index.h"

#include "platform/signals.h"

namespace korvant {

namespace {
// Tells, for each extent, whether one of its lines ends in a lone LF. An extent ends where a
// completed header's "#" piece begins, which is always the latest "#" piece seen.
class lone_lf_tracker {
 public:
  void piece_read(const piece& p, bool began_with_hash) {
    if (began_with_hash) {
      extent_ |= tail_;
      tail_ = false;
    }
    tail_ |= p.line_end && p.raw_size == p.size + 1;
  }
  // A header was completed: returns the flag of the extent that its "#" piece ends.
  bool message_started() {
    bool ended = extent_;
    extent_ = tail_;
    tail_ = false;
    return ended;
  }
  bool last_extent() const { return extent_ || tail_; }

 private:
  bool extent_ = false;  // before the latest "#" piece
  bool tail_ = false;    // from the latest "#" piece on
};
}  // namespace

std::uint64_t message_index::addmsg(const header& h, bool lone_lf_before) {
  bool is_new = false;
  std::uint64_t thread = threads_.find_or_add(h.key, is_new);
  if (is_new) {
    tp1_.write(h.key.data(), h.key.size());
    tp1_.write("\n", 1);
  }
  write_pending(h.offset, lone_lf_before);
  sort_record r;
  r.thread = thread;
  r.seq = ++messages_;
  r.start = h.start;
  r.offset = h.offset;
  r.daterec = *h.daterec;
  pending_ = r;
  return thread;
}

void message_index::write_pending(std::uint64_t end, bool lone_lf) {
  if (!pending_) return;
  pending_->length = end - pending_->offset;
  pending_->lone_lf = lone_lf;
  tp2_.write(&*pending_, sizeof(sort_record));
  pending_.reset();
}

void message_index::finish(std::uint64_t input_end, bool lone_lf) {
  write_pending(input_end, lone_lf);
}

scan_summary readmsgs(piece_reader& in, message_index& index, progress_rows& rows) {
  rows.scan_started();
  header_scanner scanner;
  scan_summary summary;
  lone_lf_tracker lone_lf;
  piece p;
  while (in.next(p)) {
    check_interrupt();
    bool complete = scanner.scan(p);
    lone_lf.piece_read(p, scanner.began_with_hash());
    if (!complete) continue;
    header h = scanner.completed();
    bool ended_lone_lf = lone_lf.message_started();
    if (index.messages() == 0) {
      summary.preamble_end = h.offset;
      summary.preamble_lone_lf = ended_lone_lf;
    }
    index.addmsg(h, ended_lone_lf);
    rows.message_found(index.messages(), h.thrstr);
  }
  summary.input_end = in.end_offset();
  if (index.messages() == 0) {
    summary.preamble_end = summary.input_end;
    summary.preamble_lone_lf = lone_lf.last_extent();
  }
  index.finish(summary.input_end, lone_lf.last_extent());
  summary.messages = index.messages();
  rows.scan_done(summary.messages);
  return summary;
}

}  // namespace korvant
