/*
 * Splits the client's bytes into frames, however the reads cut them, and counts the frames that
 * bring nothing forward. Read skips preface and payload by count, gathers each header in head_ and
 * lets Judge decide before the payload is passed.
 */
#include "http/engine/h2_frame_meter.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>

namespace tandor::http {

size_t H2FrameMeter::Read(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (preface_left_ > 0 || payload_left_ > 0) {
      size_t& left = preface_left_ > 0 ? preface_left_ : payload_left_;
      size_t n = std::min(left, bytes.size() - pos);
      left -= n;
      pos += n;
      continue;
    }
    // A header begun in an earlier call clamps this to 0, since its first bytes were already
    // passed on.
    size_t frame_start = pos - std::min(pos, head_size_);
    head_[head_size_++] = static_cast<uint8_t>(bytes[pos++]);
    if (head_size_ < kFrameHeaderSize) continue;
    size_t length = size_t{head_[0]} << 16 | size_t{head_[1]} << 8 | head_[2];
    bool padded = head_[3] == NGHTTP2_DATA && (head_[4] & NGHTTP2_FLAG_PADDED) != 0 && length > 0;
    if (padded && head_size_ == kFrameHeaderSize) continue;  // the pad length comes next
    if (!Judge()) return frame_start;
    // The pad length byte, if read, is part of the payload: length 10 leaves 9.
    payload_left_ = length - (head_size_ - kFrameHeaderSize);
    head_size_ = 0;
  }
  return bytes.size();
}

bool H2FrameMeter::Judge() {
  uint8_t type = head_[3];
  uint8_t flags = head_[4];
  size_t length = size_t{head_[0]} << 16 | size_t{head_[1]} << 8 | head_[2];
  bool idle = false;
  if (type == NGHTTP2_DATA) {
    // Length 5 with pad length 4 holds no data; pad length 3 leaves one byte.
    size_t padding = head_size_ > kFrameHeaderSize ? 1 + size_t{head_[kFrameHeaderSize]} : 0;
    idle = (flags & NGHTTP2_FLAG_END_STREAM) == 0 && length <= padding;
  } else if (type == NGHTTP2_HEADERS) {
    ++requests_;
  } else {
    // RST_STREAM has a rate limit of its own, CONTINUATION belongs to its HEADERS, GOAWAY ends.
    idle = type == NGHTTP2_PRIORITY || type == NGHTTP2_SETTINGS || type == NGHTTP2_PING ||
           type == NGHTTP2_WINDOW_UPDATE || type > NGHTTP2_CONTINUATION;
  }
  if (!idle) return true;
  ++idle_frames_;
  // Before any request or sent DATA, idle frame 500 passes and 501 fails.
  return idle_frames_ <= kBurst + kPerRequest * requests_ + 2 * data_frames_sent_;
}

}  // namespace tandor::http
