// The accessibility bus's connections against a peer of the test's own: a D-Bus server in
// this process, which answers org.freedesktop.DBus.Peer as every D-Bus peer does.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "testing/process.h"
#include "testing/temp_dir.h"

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"

namespace platform::atspi {
namespace {

using namespace std::chrono_literals;

const Dbus& api() {
  const Dbus* loaded = dbus();
  if (!loaded) std::abort();  // libdbus is installed wherever this builds
  return *loaded;
}

// A D-Bus server on a socket of its own, keeping every connection, served by a thread.
class PeerServer {
 public:
  PeerServer() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    g_main_context_push_thread_default(context_);
    gchar* guid = g_dbus_generate_guid();
    GError* error = nullptr;
    server_ =
        g_dbus_server_new_sync("unix:tmpdir=/tmp", G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, &error);
    g_free(guid);
    g_main_context_pop_thread_default(context_);
    if (!server_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_signal_connect(server_, "new-connection", G_CALLBACK(+[](GDBusServer*, GDBusConnection* c, gpointer) {
                       g_object_ref(c);  // kept for the life of the test
                       return TRUE;
                     }),
                     nullptr);
    g_dbus_server_start(server_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~PeerServer() {
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      g_main_context_wakeup(context_);
      thread_.join();
    }
    if (server_) {
      g_dbus_server_stop(server_);
      g_object_unref(server_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::string address() const { return server_ ? g_dbus_server_get_client_address(server_) : ""; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusServer* server_ = nullptr;
  std::thread thread_;
};

Call ping() {
  Call c;
  c.destination = ":1.7";
  c.path = "/org/a11y/atspi/accessible/root";
  c.interface = "org.freedesktop.DBus.Peer";
  c.method = "Ping";
  return c;
}

TEST(AtspiConnectionTest, ADirectConnectionIsMadeOnlyToTheProcessNamed) {
  PeerServer server;
  ASSERT_FALSE(server.address().empty());
  EXPECT_TRUE(Connection::openDirect(api(), server.address(), ::getpid(), 2s));
  // Another process's socket named as an application's own is not taken.
  EXPECT_FALSE(Connection::openDirect(api(), server.address(), ::getppid(), 2s));
  EXPECT_FALSE(Connection::openDirect(api(), "tcp:host=127.0.0.1,port=1", ::getpid(), 2s));
  EXPECT_FALSE(Connection::openDirect(api(), "unix:path=/nonexistent/socket", ::getpid(), 2s));
}

TEST(AtspiConnectionTest, ABatchLargerThanTheSocketTakesIsAnsweredWhole) {
  PeerServer server;
  std::unique_ptr<Connection> connection = Connection::openDirect(api(), server.address(), ::getpid(), 2s);
  ASSERT_TRUE(connection);
  // Some 2 MB of calls: more than the socket holds, so writing and reading interleave.
  std::vector<Call> calls(20000);
  for (Call& c : calls) c = ping();
  calls[7].destination = "not a bus name";  // never sent, and the rest still are
  calls[8].method = "NoSuchMethod";         // answered with an error
  connection->run(calls, Clock::now() + 20s);
  size_t answered = 0;
  for (const Call& c : calls) answered += c.reply ? 1 : 0;
  EXPECT_EQ(answered, calls.size() - 2);
  EXPECT_FALSE(calls[7].reply || calls[7].timedOut);
  EXPECT_FALSE(calls[8].reply || calls[8].timedOut);
  // The connection stays in step: the next batch is answered too.
  std::vector<Call> again(3);
  for (Call& c : again) c = ping();
  connection->run(again, Clock::now() + 5s);
  for (const Call& c : again) EXPECT_TRUE(c.reply);
  EXPECT_FALSE(connection->closed());
}

TEST(AtspiConnectionTest, BatchesOnSeveralConnectionsAtOnceAreEachAnsweredWhole) {
  PeerServer server;
  std::unique_ptr<Connection> one = Connection::openDirect(api(), server.address(), ::getpid(), 2s);
  std::unique_ptr<Connection> other = Connection::openDirect(api(), server.address(), ::getpid(), 2s);
  ASSERT_TRUE(one && other);
  // Two batches on one connection, each more than its socket holds: written into each other,
  // their messages would be garbled and the peer would hang up.
  std::vector<Call> first(6000), second(6000), third(6000);
  for (std::vector<Call>* calls : {&first, &second, &third})
    for (Call& c : *calls) c = ping();
  const Connection::Batch batches[] = {{one.get(), &first, Clock::now() + 20s},
                                       {one.get(), &second, Clock::now() + 20s},
                                       {other.get(), &third, Clock::now() + 20s}};
  Connection::runAll(batches);
  for (std::vector<Call>* calls : {&first, &second, &third}) {
    size_t answered = 0;
    for (const Call& c : *calls) answered += c.reply ? 1 : 0;
    EXPECT_EQ(answered, calls->size());
  }
  EXPECT_FALSE(one->closed());
  EXPECT_FALSE(other->closed());
}

// One header field of a message written by hand: its code, and its value as a variant of
// type 'u', 's', 'o' or 'g'.
struct Field {
  uint8_t code;
  char type;
  std::string text;
  uint32_t number = 0;
};

// A little-endian message of `type` with `fields` and `body` (already marshalled).
std::string message(uint8_t type, uint32_t serial, const std::vector<Field>& fields,
                    const std::string& body) {
  std::string m;
  const auto pad = [&m](size_t to) { m.resize((m.size() + to - 1) / to * to, '\0'); };
  const auto u32 = [&m](uint32_t value) { m.append(reinterpret_cast<const char*>(&value), 4); };
  m += {'l', static_cast<char>(type), 0, 1};
  u32(static_cast<uint32_t>(body.size()));
  u32(serial);
  u32(0);  // the fields' length, written below
  for (const Field& f : fields) {
    pad(8);
    m += {static_cast<char>(f.code), 1, f.type, 0};
    if (f.type == 'u') {
      u32(f.number);
    } else if (f.type == 'g') {
      m += static_cast<char>(f.text.size());
      m += f.text;
      m += '\0';
    } else {
      u32(static_cast<uint32_t>(f.text.size()));
      m += f.text;
      m += '\0';
    }
  }
  const uint32_t length = static_cast<uint32_t>(m.size() - 16);
  std::memcpy(m.data() + 12, &length, 4);
  pad(8);
  return m + body;
}

// The body of one string argument.
std::string stringBody(const std::string& text) {
  std::string body(4, '\0');
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::memcpy(body.data(), &length, 4);
  return body + text + '\0';
}

// A method return to `serial`, of one string when `text` is given, else of nothing.
std::string methodReturn(uint32_t serial, const std::optional<std::string>& text = std::nullopt) {
  std::vector<Field> fields{{5, 'u', "", serial}};
  if (text) fields.push_back({8, 'g', "s"});
  return message(2, 1, fields, text ? stringBody(*text) : "");
}

// A peer that speaks just enough D-Bus to be connected to: it answers the first call (with
// `afterFirst` sent along in the same write), then reads nothing until resumed when made
// stalling; from then on it answers every call it reads with `answer`, written `chunk` bytes
// at a time, as long as what it reads are whole messages one after another.
class RawPeer {
 public:
  struct Script {
    bool stalling = false;
    std::string afterFirst;
    std::function<std::string(uint32_t serial)> answer = [](uint32_t serial) { return methodReturn(serial); };
    size_t chunk = SIZE_MAX;
  };
  RawPeer(const std::string& path, Script script) : path_(path), script_(std::move(script)) {
    reading_ = !script_.stalling;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener_, 1) != 0)
      ADD_FAILURE() << "cannot listen at " << path;
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "unix:path=" + path_; }
  void resume() { reading_ = true; }
  bool garbled() const { return garbled_; }

 private:
  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string in;
    bool answeredFirst = false;
    while (!stop_) {
      if (answeredFirst && !reading_) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      char chunk[65536];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      in.append(chunk, static_cast<size_t>(got));
      // The authentication, line by line: the client's uid is taken as given.
      for (size_t end; !begun_ && (end = in.find("\r\n")) != std::string::npos; in.erase(0, end + 2)) {
        const std::string line = in.substr(0, end);
        if (line.find("AUTH") != std::string::npos) send(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
        if (line == "NEGOTIATE_UNIX_FD") send(fd, "ERROR\r\n");
        if (line == "BEGIN") begun_ = true;
      }
      while (begun_ && in.size() >= 16) {
        const auto u32 = [&](size_t at) {
          uint32_t value;
          std::memcpy(&value, in.data() + at, 4);
          return value;
        };
        if (in[0] != 'l' || in[3] != 1 || in[1] < 1 || in[1] > 4) {
          garbled_ = true;
          return finish(fd);
        }
        const size_t length = (16 + u32(12) + 7) / 8 * 8 + u32(4);
        if (in.size() < length) break;
        if (in[1] == 1 && !answeredFirst) {
          send(fd, methodReturn(u32(8)) + script_.afterFirst);
        } else if (in[1] == 1) {
          const std::string answer = script_.answer(u32(8));
          for (size_t at = 0; at < answer.size(); at += script_.chunk) {
            send(fd, answer.substr(at, script_.chunk));
            if (script_.chunk < answer.size()) std::this_thread::sleep_for(1ms);
          }
        }
        in.erase(0, length);
        answeredFirst = true;
      }
    }
    finish(fd);
  }
  void finish(int fd) { ::close(fd); }
  static void send(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);  // the client may have hung up
  }

  std::string path_;
  Script script_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, reading_{false}, garbled_{false};
  bool begun_ = false;
};

TEST(AtspiConnectionTest, AnswersCutAcrossReadsAndLargerThanOneReadAreUnpackedWhole) {
  const std::string large(3 * 1024 * 1024 + 5, 'x');
  struct Case {
    const char* what;
    size_t chunk;
    std::string text;
  };
  const Case cases[] = {
      {"a byte at a time", 1, "short"},
      {"in pieces of 5 bytes", 5, "a little longer answer"},
      {"in one write, larger than one read", SIZE_MAX, large},
      {"in pieces of 100,003 bytes", 100003, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    RawPeer::Script script;
    script.chunk = c.chunk;
    script.answer = [&](uint32_t serial) { return methodReturn(serial, c.text); };
    RawPeer peer((dir / "peer").string(), script);
    std::unique_ptr<Connection> connection = Connection::openDirect(api(), peer.address(), ::getpid(), 2s);
    ASSERT_TRUE(connection);
    std::vector<Call> calls(3);
    for (Call& call : calls) call = ping();
    connection->run(calls, Clock::now() + 60s);
    for (const Call& call : calls) {
      ASSERT_TRUE(call.reply);
      EXPECT_EQ(decodeString(api(), call.reply.get()), c.text);
    }
    EXPECT_FALSE(connection->closed());
  }
}

TEST(AtspiConnectionTest, WhatIsNoMessageEndsTheConnectionAtOnce) {
  std::string unterminated = methodReturn(2, "text");
  unterminated[unterminated.size() - 1] = 'x';  // a string without its closing nul
  std::string oversized = methodReturn(2);
  const uint32_t huge = 100u * 1024 * 1024;  // a body of 100 MiB declared
  std::memcpy(oversized.data() + 4, &huge, 4);
  const std::string cut = methodReturn(2, "text").substr(0, 30);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"bytes that are no header", std::string(64, 'z')},
      {"a string without its nul", unterminated},
      {"a body larger than any answer", oversized},
      {"half a message, then the peer hangs up", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    RawPeer::Script script;
    bool once = false;
    script.answer = [&](uint32_t) { return std::exchange(once, true) ? std::string() : c.bytes; };
    auto peer = std::make_unique<RawPeer>((dir / "peer").string(), script);
    std::unique_ptr<Connection> connection = Connection::openDirect(api(), peer->address(), ::getpid(), 2s);
    ASSERT_TRUE(connection);
    std::vector<Call> calls(1);
    calls[0] = ping();
    // Where the peer writes half an answer, it goes a moment later.
    std::thread leave([&] {
      if (c.bytes != cut) return;
      std::this_thread::sleep_for(200ms);
      peer.reset();
    });
    const auto start = Clock::now();
    connection->run(calls, Clock::now() + 20s);
    leave.join();
    EXPECT_LT(Clock::now() - start, 10s) << "the batch waited for its deadline";
    EXPECT_FALSE(calls[0].reply);
    EXPECT_TRUE(connection->closed());
  }
}

TEST(AtspiConnectionTest, WhatCameWithTheGreetingIsHandedOn) {
  testing_support::TempDir dir;
  RawPeer::Script script;
  // A signal written along with the answer to the first call, which libdbus reads with it.
  script.afterFirst = message(4, 2,
                              {{1, 'o', "/org/a11y/atspi/accessible/root"},
                               {2, 's', "org.a11y.atspi.Event.Object"},
                               {3, 's', "ChildrenChanged"}},
                              "");
  RawPeer peer((dir / "peer").string(), script);
  std::unique_ptr<Connection> connection = Connection::openDirect(api(), peer.address(), ::getpid(), 2s);
  ASSERT_TRUE(connection);
  int signals = 0;
  connection->onSignal([&](DBusMessage* m) {
    signals += api().isSignal(m, "org.a11y.atspi.Event.Object", "ChildrenChanged") ? 1 : 0;
  });
  std::vector<Call> calls(1);
  calls[0] = ping();
  connection->run(calls, Clock::now() + 5s);
  EXPECT_TRUE(calls[0].reply);
  EXPECT_EQ(signals, 1);
}

TEST(AtspiConnectionTest, ABatchCutShortByItsDeadlineNeverGarblesTheNextOne) {
  testing_support::TempDir dir;
  RawPeer::Script script;
  script.stalling = true;
  RawPeer peer((dir / "peer").string(), script);
  std::unique_ptr<Connection> connection = Connection::openDirect(api(), peer.address(), ::getpid(), 2s);
  ASSERT_TRUE(connection);
  // Calls of many lengths, so that where the socket stops taking them falls inside one.
  std::vector<Call> calls(20000);
  for (size_t i = 0; i < calls.size(); ++i) {
    calls[i] = ping();
    calls[i].path += "/" + std::to_string(i);
  }
  connection->run(calls, Clock::now() + 2s);  // the peer reads none of it
  // The calls that went out count as timed out; those the socket never took tell nothing of
  // the peer (on the bus they would wait behind the calls of others), and do not.
  const auto late = std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.timedOut; });
  EXPECT_GT(late, 0);
  EXPECT_LT(late, std::ssize(calls)) << "3 MB of calls do not fit in a socket's buffers";
  EXPECT_TRUE(std::is_partitioned(calls.begin(), calls.end(), [](const Call& c) { return c.timedOut; }))
      << "the calls written are the first ones";
  for (const Call& c : calls) ASSERT_FALSE(c.reply);
  peer.resume();
  if (!connection->closed()) {  // cut between two calls: what follows must arrive whole
    std::vector<Call> next(3);
    for (Call& c : next) c = ping();
    connection->run(next, Clock::now() + 5s);
    for (const Call& c : next) EXPECT_TRUE(c.reply);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(peer.garbled());
}

}  // namespace
}  // namespace platform::atspi
