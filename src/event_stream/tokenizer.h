#pragma once

// The lowest layer of the event-stream reader: text/event-stream bytes in,
// events (name and data) out. It keeps only the current line and the event
// being collected, so the bytes may arrive in any slicing and the events come
// out the same. Limits and rules:
// - At most kMaxPendingEventBytes bytes are consumed between two blank lines
//   (line ends counted, the LF of a CR LF pair not counted); one more ends
//   the stream with oversized_event.
// - A line end is CR, LF or CR LF, also when the pair is split across calls.
// - Every line must be UTF-8, comment lines included, else invalid_utf8.
// - "data" values are joined with LF; "event" sets the name; other fields
//   and comments (":" first) are ignored. A line without ":" is a field with
//   an empty value; one space after the colon is dropped.
// - An event is handed out at a blank line only when its data is not empty;
//   trailing LFs of the data are removed. A last event without its blank
//   line is never handed out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "event_stream/disconnect_reason.h"

namespace korvelin {

inline constexpr uint64_t kMaxPendingEventBytes = 65536;

class EventTokenizer {
 public:
  enum class Step {
    need_more,  // every byte of the input was consumed
    event,      // an event is complete: read it with name() and data()
    failed,     // the stream is broken: see failure(); it stays broken
  };

  // Consumes bytes from the front of `input` until an event is complete, the
  // input is used up or the stream breaks. After `event`, the rest of the
  // input is still in `input`.
  Step next(std::string_view& input);

  // The completed event; valid until the next call of next().
  std::string_view name() const { return name_; }
  std::string_view data() const { return std::string_view(data_).substr(0, data_size_); }

  DisconnectReason failure() const { return failure_; }

 private:
  Step fail(DisconnectReason reason);
  // Handles one whole line; answers `event` when it was the blank line of an
  // event with data, `failed` when broken, else need_more.
  Step finish_line(std::string_view line);

  std::string line_;
  std::string name_;
  std::string data_;
  size_t data_size_ = 0;
  uint64_t pending_ = 0;
  bool after_cr_ = false;
  bool handed_out_ = false;
  bool failed_ = false;
  DisconnectReason failure_ = DisconnectReason::closed;
};

}  // namespace korvelin
