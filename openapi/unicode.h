#pragma once

#include <cstddef>
#include <string_view>

namespace tandor::openapi {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one: overlong
// forms, surrogates and values past U+10FFFF are not.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// The code point of the valid n-byte sequence at text[i] (n from Utf8SequenceLength).
char32_t DecodeUtf8(std::string_view text, size_t i, size_t n);

// Whether the code point prints as it is: a letter, mark, number, punctuation, symbol or U+0020.
bool IsPrintable(char32_t code_point);

}  // namespace tandor::openapi
