// Debian's static libdbus keeps its systemd socket activation (server side: listening sockets
// handed over by systemd) in the same object as the client code the probe needs, and Debian ships
// no static libsystemd. A client never listens, so these are never called; they say "no sockets".
extern "C" int sd_listen_fds(int) { return 0; }
extern "C" int sd_is_socket(int, int, int, int) { return 0; }
