#include "index/message_index.h"

#include "platform/signals.h"

namespace korvant {

std::uint64_t message_index::addmsg(const header& h) {
  bool is_new = false;
  std::uint64_t thread = threads_.find_or_add(h.key, is_new);
  if (is_new) {
    tp1_.write(h.key.data(), h.key.size());
    tp1_.write("\n", 1);
  }
  write_pending(h.offset);
  sort_record r;
  r.thread = thread;
  r.seq = ++messages_;
  r.start = h.start;
  r.offset = h.offset;
  r.daterec = *h.daterec;
  pending_ = r;
  return thread;
}

void message_index::write_pending(std::uint64_t end) {
  if (!pending_) return;
  pending_->length = end - pending_->offset;
  tp2_.write(&*pending_, sizeof(sort_record));
  pending_.reset();
}

void message_index::finish(std::uint64_t input_end) { write_pending(input_end); }

scan_summary readmsgs(piece_reader& in, message_index& index, progress_rows& rows) {
  rows.scan_started();
  header_scanner scanner;
  scan_summary summary;
  piece p;
  bool first = true;
  while (in.next(p)) {
    check_interrupt();
    if (!scanner.scan(p)) continue;
    header h = scanner.completed();
    if (first) {
      summary.preamble_end = h.offset;
      first = false;
    }
    index.addmsg(h);
    rows.message_found(index.messages(), h.thrstr);
  }
  summary.input_end = in.end_offset();
  if (first) summary.preamble_end = summary.input_end;
  index.finish(summary.input_end);
  summary.incount = index.messages();
  rows.scan_done(summary.incount);
  return summary;
}

}  // namespace korvant
