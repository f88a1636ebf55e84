/*
 * Normalises URL paths and decodes or encodes their percent escapes. CleanPath first tries
 * NearlyClean, which settles ordinary paths by a scan; the others are rewritten through a
 * LazyBuffer, which allocates only once the output departs from the input. The unescaping
 * functions share one rule for a malformed escape, a "%" without two hex digits after it, but
 * differ in how they report it.
 */
#include "openapi/url_path.h"

#include "openapi/unicode.h"
#include "text/ascii.h"

namespace tandor::openapi {

namespace {

// Writes over the input lazily: nothing is copied while the output equals a prefix of the input.
class LazyBuffer {
 public:
  // Holds a view and a reference, so both the input and the storage must outlive the buffer and
  // any View taken from it.
  LazyBuffer(std::string_view in, std::string& storage) : in_(in), storage_(storage) {}

  char At(size_t i) const { return copied_ ? storage_[i] : in_[i]; }
  void Append(char c) {
    if (!copied_) {
      if (w_ < in_.size() && in_[w_] == c) {
        ++w_;
        return;
      }
      storage_.assign(in_.substr(0, w_));
      copied_ = true;
    }
    // After a Shrink the storage may still hold removed bytes; they are cut off here before the
    // new one is added.
    storage_.resize(w_);
    storage_ += c;
    ++w_;
  }
  size_t Size() const { return w_; }
  void Shrink(size_t w) { w_ = w; }
  std::string_view View() const {
    if (!copied_) return in_.substr(0, w_);
    return std::string_view(storage_).substr(0, w_);
  }

 private:
  std::string_view in_;
  std::string& storage_;
  bool copied_ = false;
  size_t w_ = 0;
};

// Whether a rooted path is clean apart from one trailing slash: the usual request, checked
// without the byte-by-byte rewrite.
bool NearlyClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t slash = 0; slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    // With no further slash the length is huge and substr clamps it to the end of the path.
    std::string_view segment = path.substr(slash + 1, path.find('/', slash + 1) - slash - 1);
    bool last = slash + 1 + segment.size() >= path.size();
    // An empty segment is a doubled slash, unless it is the end of the path: "/a/" passes, "/a//"
    // does not.
    if (segment.empty() && !last) return false;
    if (segment == "." || segment == "..") return false;
  }
  return true;
}

}  // namespace

std::string_view CleanPath(std::string_view path, std::string& storage) {
  if (NearlyClean(path)) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  }
  if (path.empty()) return ".";
  const size_t n = path.size();
  const bool rooted = path[0] == '/';
  LazyBuffer out(path, storage);
  size_t r = 0;
  size_t dotdot = 0;  // where a ".." may no longer remove a segment
  if (rooted) {
    out.Append('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      // This branch also takes a "." at the very end, so the next one can read path[r + 1] without
      // a bounds check.
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.Size() > dotdot) {
        // Backs up over the last segment and its slash, never below dotdot. In "a/b/../c" the
        // output "a/b" shrinks to "a", and "c" then makes it "a/c".
        size_t w = out.Size() - 1;
        while (w > dotdot && out.At(w) != '/') --w;
        out.Shrink(w);
      } else if (!rooted) {
        // A relative path keeps a ".." that has nothing left to remove, and dotdot moves past it
        // so that a later ".." cannot remove it: "../../a" stays as it is. In a rooted path such a
        // ".." is dropped, so "/../a" gives "/a".
        if (out.Size() > 0) out.Append('/');
        out.Append('.');
        out.Append('.');
        dotdot = out.Size();
      }
    } else {
      if ((rooted && out.Size() != 1) || (!rooted && out.Size() != 0)) out.Append('/');
      for (; r < n && path[r] != '/'; ++r) out.Append(path[r]);
    }
  }
  if (out.Size() == 0) return ".";
  return out.View();
}

std::string CleanPath(std::string_view path) {
  std::string storage;
  // The copy is needed because the view may point into the local storage.
  return std::string(CleanPath(path, storage));
}

std::optional<std::string> PathUnescape(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  if (!AppendPathUnescaped(escaped, out)) return std::nullopt;
  return out;
}

bool PathUnescapesTo(std::string_view escaped, std::string_view expected) {
  // A mismatch does not end the loop, because a malformed escape further on still switches to
  // comparing the raw text.
  bool equal = true;
  size_t j = 0;  // bytes of decoded text so far
  for (size_t i = 0; i < escaped.size(); ++i, ++j) {
    char c = escaped[i];
    if (c == '%') {
      int hi = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 1]) : -1;
      int lo = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 2]) : -1;
      if (hi < 0 || lo < 0) return escaped == expected;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    equal = equal && j < expected.size() && expected[j] == c;
  }
  return equal && j == expected.size();
}

bool AppendPathUnescaped(std::string_view escaped, std::string& out) {
  const size_t start = out.size();
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    int hi = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 1]) : -1;
    int lo = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      // Takes back what this call appended, leaving the caller's earlier text in place.
      out.resize(start);
      return false;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string PercentEncodeInvalidUtf8(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    if (size_t n = Utf8SequenceLength(path, i)) {
      out.append(path.substr(i, n));
      i += n;
      continue;
    }
    // Encodes a single byte and tries again at the next, so a valid sequence after a bad byte is
    // kept. A "%" already in the path is valid ASCII and is not escaped again.
    auto c = static_cast<unsigned char>(path[i++]);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace tandor::openapi
