/*
 * Turns option text into integers, durations, byte sizes and unquoted strings, and reports bad
 * text as a message in the result. The helpers that take a view by reference strip what they have
 * read from its front, so the order of calls in a converter is the order of the grammar. Durations
 * are summed as an unsigned magnitude and get their sign last, while unquoting hands each
 * backslash to the escape decoder and passes other text through a UTF-8 check. No state outlives a
 * call, and a result's value has meaning only when its error is empty.
 */
#include "flags/convert.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "text/ascii.h"

namespace tandor::flags {
namespace {

// One above INT64_MAX, so that a negative duration can reach the lowest int64; ParseDuration cuts
// off the positive case separately.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

std::string Quoted(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  out.append(": '").append(text).append("'");
  return out;
}

// Compares the character directly, so the locale plays no part and a negative char is simply no
// digit, whereas std::isdigit has undefined behavior for one.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading digits as an integer; nullopt when the value passes 2^63.
std::optional<uint64_t> LeadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying: with x at most 922337203685477580, x * 10 + 9 still fits in 64
    // unsigned bits, so the second test sees a true value and not a wrapped one. On failure s is
    // left unconsumed. No digits at all gives 0 with s unchanged, which the caller detects by
    // comparing sizes.
    if (x > kMaxMagnitude / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Leading fraction digits; digits past 63 bits of precision are consumed but not counted.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Once a digit has been dropped, all later ones must be dropped too, or they would land in the
    // wrong decimal place. They are still stepped over so that the unit comes next in s.
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    // scale grows only with digits that were counted, so x / scale stays the fraction's value:
    // "25" gives x = 25 and scale = 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Nanoseconds per unit. The match is exact and case-sensitive, so "H" or " h" is unknown. No
// result is 0, which lets ParseDuration divide by it.
std::optional<uint64_t> DurationUnit(std::string_view unit) {
  if (unit == "ns") return 1;
  // "us" also with the micro sign (U+00B5) or the Greek small letter mu (U+03BC).
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// Writes r in the shortest UTF-8 form: the lead byte carries the top bits and each following byte
// six more. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. It does not check r, so
// callers pass only values that IsValidRune accepts.
void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Surrogates, D800 to DFFF, exist only for UTF-16 and have no valid UTF-8 form.
bool IsValidRune(uint32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Length of the well-formed UTF-8 sequence at the start of s, 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view s) {
  // Reads the first byte unconditionally, so s must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n;
  uint32_t r;
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character;
  // bytes 80 to BF cannot start a sequence at all.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n. It rejects overlong forms that the lead
  // byte alone does not reveal: E0 80 80 decodes to 0, below 0x800. IsValidRune then rejects
  // surrogates such as ED A0 80 and values past 10FFFF such as F4 90 80 80.
  const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  return r >= min[n] && IsValidRune(r) ? n : 0;
}

// Resolves one escape after a backslash; s starts after the backslash.
bool Unescape(std::string_view& s, std::string& out) {
  if (s.empty()) return false;
  const char c = s[0];
  s.remove_prefix(1);
  switch (c) {
    case 'a':
      out += '\a';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'v':
      out += '\v';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '"':
      out += '"';
      return true;
    case 'x':
    case 'u':
    case 'U': {
      // The digit count is fixed, not a maximum: "\x4" at the end of the text fails, and "\x414"
      // is the byte 0x41 followed by a plain "4". Eight digits fill v exactly, so the shifts lose
      // nothing.
      const size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        const int h = text::HexDigitValue(s[i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(h);
      }
      s.remove_prefix(n);
      if (c == 'x') {
        out += static_cast<char>(v);  // one raw byte, not necessarily UTF-8
        return true;
      }
      if (!IsValidRune(v)) return false;
      AppendUtf8(out, v);
      return true;
    }
    default:
      break;
  }
  // What remains is octal with exactly three digits, c being the first; any other character after
  // the backslash, a single quote included, is an error.
  if (c < '0' || c > '7' || s.size() < 2) return false;
  uint32_t v = static_cast<uint32_t>(c - '0');
  for (size_t i = 0; i < 2; ++i) {
    if (s[i] < '0' || s[i] > '7') return false;
    v = (v << 3) | static_cast<uint32_t>(s[i] - '0');
  }
  s.remove_prefix(2);
  // Three octal digits reach 511, but one byte is written. "\101" gives (1 * 8 + 0) * 8 + 1 = 65,
  // the letter A, while "\777" is refused.
  if (v > 255) return false;
  out += static_cast<char>(v);
  return true;
}

}  // namespace

Converted<int64_t> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  // The plus is dropped here and remembered, so that in "+-5" the minus is not taken for a sign
  // and fails the digit test below.
  const bool plus = !digits.empty() && digits[0] == '+';
  if (plus) digits.remove_prefix(1);
  Converted<int64_t> result;
  // from_chars itself takes a leading "-" but no "+"; either way one sign only.
  const size_t first = !plus && !digits.empty() && digits[0] == '-' ? 1 : 0;
  if (digits.size() <= first || !IsDigit(digits[first])) {
    result.error = Quoted("invalid integer", text);
    return result;
  }
  // An out-of-range number is reported as such even with other characters after it, since
  // from_chars returns that code first. With a number in range, end shows whether the whole text
  // was used: "12x" stops at the x and is invalid, although value already holds 12.
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), result.value);
  if (ec == std::errc::result_out_of_range) {
    result.error = Quoted("integer out of range", text);
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    result.error = Quoted("invalid integer", text);
  }
  return result;
}

Converted<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  Converted<std::chrono::nanoseconds> result;
  const auto fail = [&](std::string message) {
    result.value = {};
    result.error = std::move(message);
    return result;
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "+0" and "-0" pass too. "00" does not match and later
  // fails for its missing unit.
  if (s == "0") return result;
  if (s.empty()) return fail(Quoted("invalid duration", text));

  uint64_t total = 0;
  while (!s.empty()) {
    // Can fail only for the first group, as in "h" or "--1s": the unit scan below stops at a
    // digit, a dot or the end, so later groups start correctly.
    if (!(s[0] == '.' || IsDigit(s[0]))) return fail(Quoted("invalid duration", text));
    const size_t before = s.size();
    const std::optional<uint64_t> whole = LeadingInt(s);
    if (!whole) return fail(Quoted("duration out of range", text));
    // A missing whole part reads as 0, so only the shrunken view tells ".5s" from "0.5s". Either
    // part may be absent, but not both: ".s" is invalid.
    const bool had_whole = before != s.size();

    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      LeadingFraction(s, fraction, scale);
      had_fraction = at != s.size();
    }
    if (!had_whole && !had_fraction) return fail(Quoted("invalid duration", text));

    size_t unit_length = 0;
    // The unit is everything up to the next digit or dot, not just letters. In "1h-30m" it is
    // therefore "h-", and in "1 h" it is " h"; both are reported as unknown units.
    while (unit_length < s.size() && s[unit_length] != '.' && !IsDigit(s[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return fail(Quoted("missing unit in duration", text));
    const std::string_view unit_text = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    const std::optional<uint64_t> unit = DurationUnit(unit_text);
    if (!unit) {
      return fail("unknown unit '" + std::string(unit_text) + "' in duration: '" +
                  std::string(text) + "'");
    }

    // Dividing the limit avoids overflow in the product. For hours the quotient is 2562047, so
    // "2562048h" is refused before anything is multiplied.
    if (*whole > kMaxMagnitude / *unit) return fail(Quoted("duration out of range", text));
    uint64_t value = *whole * *unit;
    // ".25h" gives 25 * (3600000000000 / 100) = 900000000000 ns, or 15 minutes. Parts of a
    // nanosecond are cut off.
    if (fraction > 0) {
      // A double is exact enough here: the fraction contributes less than one hour.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(*unit) / scale));
      if (value > kMaxMagnitude) return fail(Quoted("duration out of range", text));
    }
    total += value;
    if (total > kMaxMagnitude) return fail(Quoted("duration out of range", text));
  }
  if (negative) {
    // Two's complement negation also maps 2^63 onto INT64_MIN.
    result.value = std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
    return result;
  }
  // The magnitude 2^63 is allowed only with a minus: "-9223372036854775808ns" converts, and the
  // same text without the sign is out of range.
  if (total > kMaxMagnitude - 1) return fail(Quoted("duration out of range", text));
  result.value = std::chrono::nanoseconds(static_cast<int64_t>(total));
  return result;
}

Converted<int64_t> ParseByteSize(std::string_view text) {
  Converted<int64_t> result;
  const auto invalid = [&] {
    result.error = Quoted("invalid size", text);
    return result;
  };
  // Pattern: digits ("." digits)* [" "] [kmgtp] [i] [b], letters in either case.
  size_t i = 0;
  const auto skip_digits = [&] {
    const size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i > start;
  };
  if (!skip_digits()) return invalid();
  // A dot counts only with a digit behind it, so "1." leaves the dot unread and fails the
  // end-of-text test.
  while (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
    ++i;
    skip_digits();
  }
  const std::string_view number = text.substr(0, i);
  // Takes one space at most, and also accepts it when nothing follows.
  if (i < text.size() && text[i] == ' ') ++i;
  double factor = 1;
  if (i < text.size()) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so one case label serves
    // both.
    switch (text[i] | 0x20) {
      case 'k':
        factor = 1e3;
        break;
      case 'm':
        factor = 1e6;
        break;
      case 'g':
        factor = 1e9;
        break;
      case 't':
        factor = 1e12;
        break;
      case 'p':
        factor = 1e15;
        break;
      default:
        break;
    }
    // The factor doubles as the sign that a letter matched. If none did, the character stays
    // unread for the "i" and "b" tests, which is how "10b" and even "10i" are accepted.
    if (factor != 1) ++i;
  }
  if (i < text.size() && (text[i] | 0x20) == 'i') ++i;
  if (i < text.size() && (text[i] | 0x20) == 'b') ++i;
  if (i != text.size()) return invalid();

  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The pattern lets "1.2.3" through, but from_chars stops after "1.2", so it is refused here with
  // only the number part quoted. A number too large for a double ends here as well.
  if (ec != std::errc() || end != number.data() + number.size()) {
    result.error = Quoted("invalid number", number);
    return result;
  }
  // "1.5k" is 1.5 * 1000 = 1500. The scan admits no sign, so the value cannot be negative and only
  // the upper limit needs a test.
  value *= factor;
  // Past the int64 range a truncating cast is undefined: report it instead of a garbage count.
  if (!(value < 9223372036854775808.0)) {
    result.error = Quoted("size out of range", text);
    return result;
  }
  result.value = static_cast<int64_t>(value);
  return result;
}

Converted<std::string> Unquote(std::string_view text) {
  Converted<std::string> result;
  const auto invalid = [&] {
    // Drops what was decoded before the error, so a failed result never carries half a text.
    result.value.clear();
    result.error = Quoted("invalid quoted text", text);
    return result;
  };
  if (text.size() < 2 || text.front() != '"') return invalid();
  std::string_view s = text.substr(1);
  while (!s.empty() && s[0] != '"') {
    const char c = s[0];
    // A raw line break is refused; it has to be written as the escape \n.
    if (c == '\n') return invalid();
    if (c == '\\') {
      s.remove_prefix(1);
      if (!Unescape(s, result.value)) return invalid();
    } else if (static_cast<unsigned char>(c) < 0x80) {
      result.value += c;
      // The UTF-8 check is needed only from 0x80 up, as an ASCII byte is always a whole character.
      s.remove_prefix(1);
    } else if (const size_t n = Utf8SequenceLength(s); n > 0) {
      result.value.append(s.substr(0, n));
      s.remove_prefix(n);
    } else {
      AppendUtf8(result.value, 0xFFFD);  // a malformed byte reads as the replacement character
      // Skipping a single byte lets decoding pick up again at the next one: C3 28 becomes U+FFFD
      // followed by "(".
      s.remove_prefix(1);
    }
  }
  // The loop ends at the first unescaped quote or at the end of the text. Exactly one quote must
  // be left, which refuses both a missing closing quote and anything after it.
  if (s != "\"") return invalid();
  return result;
}

}  // namespace tandor::flags
