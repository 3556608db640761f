// The layer's socket, its sessions and call numbers, and the scheduler.
#include "engine/iax2/session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <random>

#include "engine/base/diag.h"

namespace halvox::iax2 {

// Function-local static: one layer per process, built on first use.
IaxLayer& layer() {
  static IaxLayer instance;
  return instance;
}

// An installed clock replaces the system clock for all layer timing.
Micros now() {
  const Clock* clock = layer().clock;
  return clock ? clock->now() : system_clock().now();
}

void set_error(std::string text) { layer().last_error = std::move(text); }

std::string iax_last_error() { return layer().last_error; }

void iax_set_clock(const Clock* clock) { layer().clock = clock; }

void iax_set_first_registration(bool first) { layer().first_registration = first; }

bool iax_media_path_changed() { return layer().call.media_path_changed; }

// Compares IPv4 address and port only.
bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

namespace {

void seed_call_numbers() {
  std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
  // Call numbers start at a time-seeded point in 1..32767.
  layer().next_callno = static_cast<int>(generator() % 32767) + 1;
}

int close_with(int fd, const char* error) {
  ::close(fd);
  set_error(error);
  return -1;
}

}  // namespace

// Returns the bound port, or 0 when external send/receive functions are installed or a socket
// already exists, and -1 on failure. If binding the requested port fails, an ephemeral port is
// tried, and getsockname reports whichever port the socket ended up on.
int iax_init(int port) {
  IaxLayer& l = layer();
  if (l.send || l.receive) {
    // Someone else carries our datagrams; there is no socket to make.
    seed_call_numbers();
    return 0;
  }
  if (l.socket >= 0) return 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    set_error("Unable to allocate UDP socket\n");
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && port > 0) {
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return close_with(fd, "Unable to determine bound port number.");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode is needed because read_datagram treats a would-block read as "nothing
  // waiting".
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return close_with(fd, "Unable to set non-blocking mode.");
  }
  l.socket = fd;
  l.port = ntohs(address.sin_port);
  seed_call_numbers();
  return l.port;
}

void iax_set_networking(SendFunction send, ReceiveFunction receive) {
  layer().send = send;
  layer().receive = receive;
}

int iax_get_fd() { return layer().socket; }

int iax_bound_port() { return layer().port; }

// Call numbers run 1..32767 and wrap to 1; serials only increase, so they tell apart sessions that
// reuse the same address. New sessions go to the head of the list.
iax_session* iax_session_new() {
  IaxLayer& l = layer();
  auto* session = new (std::nothrow) iax_session;
  if (!session) return nullptr;
  session->callno = static_cast<uint16_t>(l.next_callno);
  l.next_callno = l.next_callno >= 32767 ? 1 : l.next_callno + 1;
  session->serial = l.next_serial++;
  JitterConfig conf;
  conf.max_jitterbuf = 100;
  conf.resync_threshold = 500;
  conf.max_contig_interp = 0;
  session->jb.set_conf(conf);
  session->next = l.sessions;
  l.sessions = session;
  return session;
}

// Linear scan of the live list; a freed pointer reads as invalid.
bool iax_session_valid(const iax_session* session) {
  if (!session) return false;
  for (const iax_session* s = layer().sessions; s; s = s->next) {
    if (s == session) return true;
  }
  return false;
}

int iax_session_count() {
  int count = 0;
  for (const iax_session* s = layer().sessions; s; s = s->next) ++count;
  return count;
}

// Scheduled frames of the session stay in the schedule, detached and with retries -1; its queued
// events are removed. Callbacks stay and rely on their serial check. Any events still in the
// jitter buffer are freed before the session itself.
void iax_destroy(iax_session* session) {
  IaxLayer& l = layer();
  for (auto it = l.schedule.begin(); it != l.schedule.end();) {
    ScheduledEntry& entry = it->second;
    if (entry.frame && entry.frame->session == session) {
      entry.frame->retries = -1;
      entry.frame->session = nullptr;
    }
    if (entry.event && entry.event->session == session) {
      it = l.schedule.erase(it);
      continue;
    }
    ++it;
  }
  // Walking pointer-to-link unlinks the head and inner nodes alike.
  for (iax_session** link = &l.sessions; *link; link = &(*link)->next) {
    if (*link == session) {
      *link = session->next;
      break;
    }
  }
  JitterFrame frame;
  while (session->jb.take_any(frame) == kJbOk) delete static_cast<SessionEvent*>(frame.data);
  delete session;
}

void schedule_event(int ms, EventPtr event) {
  ScheduledEntry entry;
  entry.event = std::move(event);
  // ms become microseconds; equal due times keep insertion order in the multimap.
  layer().schedule.emplace(now() + Micros{ms} * 1000, std::move(entry));
}

void schedule_frame(int ms, FramePtr frame) {
  ScheduledEntry entry;
  entry.frame = std::move(frame);
  layer().schedule.emplace(now() + Micros{ms} * 1000, std::move(entry));
}

void schedule_callback(int ms, void (*callback)(iax_session*, uint64_t), iax_session* session) {
  ScheduledEntry entry;
  entry.callback = callback;
  entry.callback_session = session;
  // The serial is captured now so the callback can detect that its session was replaced.
  entry.callback_serial = session ? session->serial : 0;
  layer().schedule.emplace(now() + Micros{ms} * 1000, std::move(entry));
}

void unschedule_callbacks(iax_session* session, void (*callback)(iax_session*, uint64_t)) {
  auto& schedule = layer().schedule;
  for (auto it = schedule.begin(); it != schedule.end();) {
    if (it->second.callback == callback && it->second.callback_session == session) {
      it = schedule.erase(it);
    } else {
      ++it;
    }
  }
}

int iax_time_to_next_event() {
  const auto& schedule = layer().schedule;
  if (schedule.empty()) return -1;
  const Micros wait = schedule.begin()->first - now();
  if (wait <= 0) return 0;
  // Rounds up to whole ms: 1500 µs waiting gives 2.
  return static_cast<int>((wait + 999) / 1000);
}

int iax_get_netstats(iax_session* session, int& rtt, NetStats& local, NetStats& remote) {
  if (!iax_session_valid(session)) return -1;
  rtt = session->pingtime;
  remote = session->remote;
  JitterInfo info;
  session->jb.info(info);
  local.jitter = static_cast<int>(info.jitter);
  // The jitter buffer's loss figure is divided by 1000 to give a percentage.
  local.losspct = static_cast<int>(info.losspct / 1000);
  local.losscnt = static_cast<int>(info.frames_lost);
  // Packets reads at least 1 even before any frame arrives.
  local.packets = info.frames_in ? static_cast<int>(info.frames_in) : 1;
  local.delay = static_cast<int>(info.current - info.min);
  local.dropped = static_cast<int>(info.frames_dropped);
  local.ooo = static_cast<int>(info.frames_ooo);
  return 0;
}

void iax_shutdown() {
  IaxLayer& l = layer();
  // The schedule is cleared before destroying sessions, so iax_destroy has no entries to scan, and
  // again afterwards.
  l.schedule.clear();
  while (l.sessions) iax_destroy(l.sessions);
  l.schedule.clear();
  if (l.socket >= 0) ::close(l.socket);
  const Clock* clock = l.clock;
  // Resetting to a fresh IaxLayer lets iax_init start over.
  l = IaxLayer{};
  l.clock = clock;  // the test that installed a clock keeps it until it says otherwise
}

}  // namespace halvox::iax2
