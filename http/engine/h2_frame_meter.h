#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tandor::http {

// Every HTTP/2 frame starts with a header of this many bytes (RFC 9113, 4.1).
inline constexpr size_t kFrameHeaderSize = 9;

// Watches the frame headers in the bytes an HTTP/2 client sends, for frames that move nothing
// forward: PING, SETTINGS, PRIORITY, WINDOW_UPDATE, DATA without data or END_STREAM, and unknown
// types. Each costs a parse and often an answer, so a flood of them keeps a core busy while memory
// stays flat. The meter reads the raw bytes rather than nghttp2's callbacks, which skip the
// frames nghttp2 ignores, such as those of unknown types.
//
// A peer may send kBurst of them, plus kPerRequest per header block, plus two per DATA frame the
// server sent (the stream and connection WINDOW_UPDATE that made room for it), and no more.
class H2FrameMeter {
 public:
  static constexpr uint64_t kBurst = 500;
  static constexpr uint64_t kPerRequest = 16;

  // Reads the next bytes of the client's stream (the connection preface first). Returns how many
  // of them come before the frame that exceeds the allowance: all of them while the peer behaves.
  size_t Read(std::string_view bytes);
  void CountDataFrameSent() { ++data_frames_sent_; }

 private:
  // Judges one frame from its header (and its pad length); false when it exceeds the allowance.
  bool Judge();

  size_t preface_left_ = 24;
  std::array<uint8_t, kFrameHeaderSize + 1>
      head_{};  // a frame header, and the pad length of a padded DATA frame
  size_t head_size_ = 0;
  size_t payload_left_ = 0;
  uint64_t idle_frames_ = 0;
  uint64_t requests_ = 0;
  uint64_t data_frames_sent_ = 0;
};

}  // namespace tandor::http
