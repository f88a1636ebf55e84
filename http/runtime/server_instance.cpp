#include "http/runtime/server_instance.h"

#include <algorithm>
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

// Accepts from one listener until it closes or fails for good; then tells the waiting Serve.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(IoRuntime& runtime, std::shared_ptr<InstanceState> instance, ListenerPtr listener)
      : instance_(std::move(instance)),
        listener_(std::move(listener)),
        retry_timer_(runtime.loops().Listeners()) {}

  void Next() {
    listener_->AsyncAccept(
        [self = shared_from_this()](AcceptOutcome outcome) { self->OnAccept(std::move(outcome)); });
  }

  // Guarded by instance->mutex.
  bool finished = false;
  Error result;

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
    std::lock_guard lock(instance_->mutex);
    finished = true;
    Error error = std::move(outcome).error();
    result = error.code == ErrorCode::kListenerClosed
                 ? std::move(error).In("accept " + listener_->Address())
                 : std::move(error);
    instance_->changed.notify_all();
  }

  void RetryAfter(const Error& error) {
    delay_ = delay_.count() == 0 ? kFirstRetryDelay : std::min(delay_ * 2, kMaxRetryDelay);
    log::Printf("http: Accept error: %s; retrying in %s", error.text.c_str(),
                FormatDelay(delay_).c_str());
    retry_timer_.expires_after(delay_);
    retry_timer_.async_wait(
        [self = shared_from_this()](const boost::system::error_code&) { self->Next(); });
  }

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

Error ServerInstance::Serve(ListenerPtr listener) {
  {
    std::lock_guard lock(instance_->mutex);
    if (instance_->shutting_down) {
      listener->Close();
      return ServerClosed();
    }
    instance_->listeners.push_back(listener);
  }
  auto loop = std::make_shared<AcceptLoop>(runtime_, instance_, listener);
  loop->Next();
  Error result;
  {
    std::unique_lock lock(instance_->mutex);
    instance_->changed.wait(lock, [&] { return instance_->shutting_down || loop->finished; });
    result = instance_->shutting_down ? ServerClosed() : loop->result;
  }
  // Serving is over either way; a listener left open would keep its port or socket file.
  listener->Close();
  return result;
}

void ServerInstance::ReplaceTls(std::shared_ptr<const TlsConfig> tls) {
  if (tls && instance_->tls.load()) instance_->tls.store(std::move(tls));
}

Result<void> ServerInstance::Shutdown(Deadline deadline) {
  std::vector<ListenerPtr> listeners;
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(instance_->mutex);
    instance_->shutting_down = true;
    listeners = instance_->listeners;
    for (auto& [key, weak] : instance_->connections) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
    instance_->changed.notify_all();
  }
  for (auto& listener : listeners) listener->Close();
  for (auto& connection : live) connection->BeginShutdown();
  live.clear();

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
