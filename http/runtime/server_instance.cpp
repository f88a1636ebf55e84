#include "http/runtime/server_instance.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <string>
#include <utility>

#include "http/engine/request_memory.h"
#include "http/runtime/accepted_connection.h"
#include "http/runtime/connection_start.h"
#include "http/runtime/instance_state.h"
#include "http/runtime/io_loops.h"
#include "log/log.h"

namespace tandor::http {

namespace {

constexpr std::chrono::milliseconds kFirstRetryDelay{5};
constexpr std::chrono::milliseconds kMaxRetryDelay{1000};
// About what a connection holds of its own while it serves (buffers, TLS and HTTP/2 state), for
// counting what closed connections freed.
constexpr uint64_t kConnectionFootprint = 64 << 10;

// The text of a result that callers compare by code.
Error ServerClosed() { return {ErrorCode::kServerClosed, "http: Server closed"}; }

bool IsTemporary(const std::error_code& error) {
  if (error == ErrorCode::kHandOff) return true;
  if (error.category() != std::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ENOSPC:  // the accepted socket found its loop's epoll set at the system's limit
      return true;
    default:
      return false;
  }
}

std::string FormatDelay(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

// Closes a Serve's listener, as serving is over (left open it would keep its port or socket
// file), and reports the end on the listeners' loop.
void EndServing(IoRuntime& runtime, InstanceState::Serving serving, Error why) {
  serving.listener->Close();
  boost::asio::post(runtime.loops().Listeners(),
                    [ended = std::move(serving.ended), why = std::move(why)]() mutable {
                      ended(std::move(why));
                    });
}

// Accepts from one listener until it closes or fails for good; a permanent failure ends its Serve.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(IoRuntime& runtime, std::shared_ptr<InstanceState> instance, ListenerPtr listener)
      : runtime_(runtime),
        instance_(std::move(instance)),
        listener_(std::move(listener)),
        retry_timer_(runtime.loops().Listeners()) {}

  void Next() {
    listener_->AsyncAccept(
        [self = shared_from_this()](AcceptOutcome outcome) { self->OnAccept(std::move(outcome)); });
  }

 private:
  void OnAccept(AcceptOutcome outcome) {
    if (outcome) {
      // Past the start of the shutdown no new connection is served.
      if (instance_->shutting_down) return Next();
      Result<void> started = StartConnection(instance_, std::move(**outcome));
      if (!started) return RetryAfter(started.error());
      delay_ = std::chrono::milliseconds(0);
      return Next();
    }
    if (IsTemporary(outcome.error().code)) return RetryAfter(outcome.error());
    InstanceState::Serving serving;
    {
      std::lock_guard lock(instance_->mutex);
      auto& all = instance_->serving;
      auto mine = std::find_if(all.begin(), all.end(), [&](const InstanceState::Serving& s) {
        return s.listener == listener_;
      });
      if (mine == all.end()) return;  // the shutdown has ended it
      serving = std::move(*mine);
      all.erase(mine);
    }
    Error error = std::move(outcome).error();
    if (error.code == ErrorCode::kListenerClosed) {
      error = std::move(error).In("accept " + listener_->Address());
    }
    EndServing(runtime_, std::move(serving), std::move(error));
  }

  void RetryAfter(const Error& error) {
    delay_ = delay_.count() == 0 ? kFirstRetryDelay : std::min(delay_ * 2, kMaxRetryDelay);
    log::Printf("http: Accept error: %s; retrying in %s", error.text.c_str(),
                FormatDelay(delay_).c_str());
    retry_timer_.expires_after(delay_);
    retry_timer_.async_wait(
        [self = shared_from_this()](const boost::system::error_code&) { self->Next(); });
  }

  IoRuntime& runtime_;
  std::shared_ptr<InstanceState> instance_;
  ListenerPtr listener_;
  boost::asio::steady_timer retry_timer_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace

InstanceState::InstanceState(InstanceConfig config)
    : tls(std::move(config.tls)), settings(std::move(config.engine)), pool(config.pool) {}

void InstanceState::Add(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex);
    connections.emplace(connection.get(), connection);
  }
  if (shutting_down) connection->BeginShutdown();
}

bool InstanceState::Remove(const Connection* connection) {
  std::lock_guard lock(mutex);
  connections.erase(connection);
  ++departures;
  const size_t left = connections.size();
  if (left == 0) changed.notify_all();
  RequestMemory* memory = settings.request_memory;
  if (memory == nullptr) return left == 0;
  memory->NoteFreed(kConnectionFootprint);
  return left == 0 ? memory->GoneIdle() : memory->TrimDue();
}

ServerInstance::ServerInstance(IoRuntime& runtime, InstanceConfig config)
    : runtime_(runtime), instance_(std::make_shared<InstanceState>(std::move(config))) {}

ServerInstance::~ServerInstance() = default;

void ServerInstance::Serve(ListenerPtr listener, ServeEnded ended) {
  bool closed;
  {
    std::lock_guard lock(instance_->mutex);
    closed = instance_->shutting_down;
    if (!closed) instance_->serving.push_back({listener, std::move(ended)});
  }
  if (closed) return EndServing(runtime_, {std::move(listener), std::move(ended)}, ServerClosed());
  std::make_shared<AcceptLoop>(runtime_, instance_, std::move(listener))->Next();
}

void ServerInstance::ReplaceTls(std::shared_ptr<const TlsConfig> tls) {
  if (tls && instance_->tls.load()) instance_->tls.store(std::move(tls));
}

void ServerInstance::BeginShutdown() {
  std::vector<InstanceState::Serving> serving;
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(instance_->mutex);
    // Begun already: every connection that started since was told by InstanceState::Add.
    if (instance_->shutting_down) return;
    instance_->shutting_down = true;
    serving.swap(instance_->serving);
    for (auto& [key, weak] : instance_->connections) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
  }
  for (auto& ended : serving) EndServing(runtime_, std::move(ended), ServerClosed());
  for (auto& connection : live) connection->BeginShutdown();
}

Result<void> ServerInstance::Shutdown(Deadline deadline) {
  BeginShutdown();
  std::unique_lock lock(instance_->mutex);
  auto drained = [&] { return instance_->connections.empty(); };
  if (deadline == kNoDeadline) {
    instance_->changed.wait(lock, drained);
    return {};
  }
  if (instance_->changed.wait_until(lock, deadline, drained)) return {};
  instance_->cancellation->Cancel();  // the handlers still running may give up now
  return DeadlineExceeded();
}

}  // namespace tandor::http
