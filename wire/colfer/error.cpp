/*
 * Renders an Error as text: ColferMax errors carry their own prepared text, and the others are
 * built from their kind and byte offset.
 */
#include "wire/colfer/result.h"

namespace wire {

std::string Error::message() const {
  switch (kind_) {
    case ErrorKind::ColferMax:
      return text_;
    case ErrorKind::ColferError:
      return "colfer: unknown header at byte " + std::to_string(offset_);
    case ErrorKind::ColferTail:
      return "colfer: data continuation at byte " + std::to_string(offset_);
    case ErrorKind::EndOfData:
      break;
  }
  return "colfer: data ended before the record was complete";
}

}  // namespace wire
