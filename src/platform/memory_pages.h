#pragma once

#include <cstddef>

namespace korvant {

// Asks the system to give the pages of [data, data + size) their memory now, as a first write
// to each would, without changing a byte of a page that has it already: the thread that
// writes there later then takes no page faults. Any thread may ask while others write there.
// Only pages wholly inside the range are asked for. Only a hint: returns false where the
// system cannot, and the pages then come in at their first writes.
bool fault_in_for_writing(void* data, std::size_t size);

}  // namespace korvant
