// SPDX-License-Identifier: MIT
// Hexadecimal text to bytes: what ASCII_HEX and CaulaHex export (tavexmsr.h
// holds their contracts).
#pragma once

namespace tavex::hextext {

// The value of the digit *c (0 to 15), 32 for a separator, 255 otherwise.
unsigned char digit_value(const char* c) noexcept;

// The bytes of text of hexadecimal pairs into out; their count, or -1.
int bytes_of_text(const char* text, unsigned char* out) noexcept;

}  // namespace tavex::hextext
