#include "http/engine/h2_request_account.h"

#include <algorithm>

namespace tandor::http {

namespace {
constexpr size_t kKeptStreams = 16;
}  // namespace

H2RequestAccount::H2RequestAccount(Limits limits, RequestMemory* server)
    : limits_(limits), server_(server) {}

H2RequestAccount::~H2RequestAccount() { GiveBack(committed_ + unfinished_headers_); }

void H2RequestAccount::GiveBack(uint64_t n) {
  if (server_ != nullptr && n > 0) server_->Give(n);
}

std::vector<std::pair<int32_t, H2RequestAccount::Stream>>::iterator H2RequestAccount::At(
    int32_t id) {
  auto it = std::lower_bound(streams_.begin(), streams_.end(), id,
                             [](const auto& entry, int32_t v) { return entry.first < v; });
  return it != streams_.end() && it->first == id ? it : streams_.end();
}

H2RequestAccount::Stream* H2RequestAccount::Find(int32_t id) {
  auto it = At(id);
  return it == streams_.end() ? nullptr : &it->second;
}

bool H2RequestAccount::Open(int32_t id, bool with_body, int64_t declared_length) {
  if (with_body) {
    if (committed_ > limits_.body_budget) return false;
    if (server_ != nullptr && !server_->TryTake(limits_.stream_window)) return false;
    committed_ += limits_.stream_window;
  }
  // A new stream's identifier is above every one opened before (RFC 9113, 5.1.1): the place is
  // at the end, found without assuming it.
  auto at = std::lower_bound(streams_.begin(), streams_.end(), id,
                             [](const auto& entry, int32_t v) { return entry.first < v; });
  Stream& s = streams_.emplace(at, id, Stream{})->second;
  s.sending = with_body;
  s.declared = declared_length;
  return true;
}

void H2RequestAccount::Declare(int32_t id, int64_t length) {
  if (Stream* s = Find(id)) s->declared = length;
}

void H2RequestAccount::DropHeaders(Stream& s) {
  s.dropped_headers = true;
  unfinished_headers_ -= s.header_bytes;
  GiveBack(s.header_bytes);
  s.header_bytes = 0;
}

H2RequestAccount::HeaderVerdict H2RequestAccount::AddHeader(int32_t id, uint64_t n) {
  Stream* s = Find(id);
  if (s == nullptr || s->dropped_headers || s->complete) return HeaderVerdict::kDropped;
  if (s->header_bytes + n > limits_.header_allowance) {
    DropHeaders(*s);
    return HeaderVerdict::kTooLarge;
  }
  if (unfinished_headers_ + n > limits_.header_allowance) {
    DropHeaders(*s);
    return HeaderVerdict::kConnectionFull;
  }
  s->header_bytes += n;
  unfinished_headers_ += n;
  if (server_ != nullptr) server_->Take(n);
  return HeaderVerdict::kKeep;
}

bool H2RequestAccount::AddBody(int32_t id, uint64_t n) {
  Stream* s = Find(id);
  if (s == nullptr || !s->sending) return true;
  if (s->body_bytes + n > limits_.max_body) {
    DropBody(id);
    return false;
  }
  s->body_bytes += n;
  s->unconsumed += n;
  return true;
}

void H2RequestAccount::StopSending(Stream& s) {
  uint64_t unused = Outstanding(s);
  committed_ -= unused;
  GiveBack(unused);
  s.sending = false;
  s.unconsumed = 0;
}

void H2RequestAccount::Complete(int32_t id) {
  Stream* s = Find(id);
  if (s == nullptr || s->complete) return;
  StopSending(*s);
  s->complete = true;
  // The list stays held with the request until it is served, but no longer as unfinished.
  unfinished_headers_ -= s->header_bytes;
  committed_ += s->header_bytes;
}

void H2RequestAccount::DropBody(int32_t id) {
  Stream* s = Find(id);
  if (s == nullptr) return;
  StopSending(*s);
  committed_ -= s->body_bytes;
  GiveBack(s->body_bytes);
  s->body_bytes = 0;
}

void H2RequestAccount::Release(int32_t id) {
  auto it = At(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  DropBody(id);
  if (s.complete) {
    committed_ -= s.header_bytes;
  } else {
    unfinished_headers_ -= s.header_bytes;
  }
  GiveBack(s.header_bytes);
  streams_.erase(it);
  // A burst's worth of room is not kept by a connection that goes quiet.
  if (streams_.empty() && streams_.capacity() > kKeptStreams) {
    std::vector<std::pair<int32_t, Stream>>().swap(streams_);
  }
}

uint64_t H2RequestAccount::Reserve(const Stream& s) const {
  uint64_t limit = limits_.max_body + 1;  // one byte past the maximum is what brings the 413
  if (s.declared >= 0) limit = std::min(limit, static_cast<uint64_t>(s.declared));
  uint64_t covered = s.body_bytes + Outstanding(s);
  return limit > covered ? limit - covered : 0;
}

std::vector<H2RequestAccount::Grant> H2RequestAccount::Grants() {
  std::vector<Grant> grants;
  waiting_for_server_ = false;
  const Stream* oldest = nullptr;
  uint64_t sending = 0;  // what the streams still sending commit
  for (const auto& [id, s] : streams_) {
    if (s.sending) sending += s.body_bytes + Outstanding(s);
  }
  for (auto& [id, s] : streams_) {
    if (!s.sending) continue;
    uint64_t limit = limits_.body_budget;
    if (oldest == nullptr) {
      oldest = &s;
      // When streams still sending fill the budget, none of them could finish and free any:
      // the oldest goes on past the budget by what the others hold. Complete bodies give way
      // by themselves, as their handlers answer, so they make it wait instead.
      limit += sending - (s.body_bytes + Outstanding(s));
    } else {
      uint64_t reserve = Reserve(*oldest);
      limit = limit > reserve ? limit - reserve : 0;
    }
    if (s.unconsumed == 0) continue;
    uint64_t room = limit > committed_ ? limit - committed_ : 0;
    uint64_t bytes = std::min(s.unconsumed, room);
    if (bytes == 0) continue;
    if (server_ != nullptr && !server_->TryTake(bytes)) {
      waiting_for_server_ = true;
      continue;
    }
    s.unconsumed -= bytes;
    committed_ += bytes;
    grants.push_back({id, bytes});
  }
  return grants;
}

}  // namespace tandor::http
