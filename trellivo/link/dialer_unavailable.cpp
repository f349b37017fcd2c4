// The dialer of a build without a QUIC transport: the program runs offline and keeps every
// activity; each attempt says why it cannot connect.
#include "trellivo/link/dialer.h"

namespace trellivo::link {
namespace {

class Unavailable_dialer : public Dialer {
 public:
  framing::Stream_result<std::unique_ptr<Server_connection>> dial(std::string_view, Deadline) override {
    return std::unexpected(framing::Stream_error{"this build has no QUIC transport: the program stays offline"});
  }
};

}  // namespace

std::unique_ptr<Dialer> make_server_dialer() { return std::unique_ptr<Dialer>(new Unavailable_dialer()); }

}  // namespace trellivo::link
