// The dialer over the QUIC transport, with the product's dial settings.
#include "quic/dial.h"
#include "quic/tls.h"
#include "trellivo/link/dialer.h"

namespace trellivo::link {
namespace {

constexpr std::string_view alpn = "trvx";

class Quic_connection : public Server_connection {
 public:
  explicit Quic_connection(std::unique_ptr<quic::Connection> connection) : connection_(std::move(connection)) {}
  ~Quic_connection() override = default;

  framing::Stream_result<std::shared_ptr<framing::Byte_stream>> open_stream(Deadline deadline) override {
    auto stream = connection_->open_stream(deadline);
    if (!stream) return std::unexpected(stream.error());
    return std::shared_ptr<framing::Byte_stream>(std::move(*stream));
  }

  void close() override { connection_->close(); }

 private:
  std::unique_ptr<quic::Connection> connection_;
};

class Quic_dialer : public Dialer {
 public:
  framing::Stream_result<std::unique_ptr<Server_connection>> dial(std::string_view address, Deadline deadline) override {
    // Idle limit 100 s, keep-alive every 60 s, and the trust store with TRELLIVO_EXTRA_CA_FILE.
    auto connection = quic::dial(address, alpn, deadline, quic::Dial_options::product_defaults());
    if (!connection) return std::unexpected(connection.error());
    return std::unique_ptr<Server_connection>(new Quic_connection(std::move(*connection)));
  }
};

}  // namespace

std::unique_ptr<Dialer> make_server_dialer() {
  // The trust store takes long to load on Windows: load it now, off the first dial's path.
  quic::preload_client_trust(quic::extra_ca_file_from_environment());
  return std::unique_ptr<Dialer>(new Quic_dialer());
}

}  // namespace trellivo::link
