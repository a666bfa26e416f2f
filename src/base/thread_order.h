#pragma once

namespace korvant {

// How threads follow each other in the new file: by first appearance in the file (the
// default), by their oldest message's date, or by their newest message's date. Ties keep the
// order of first appearance; messages within a thread are always in date order.
enum class thread_order { first, oldest, newest };

}  // namespace korvant
