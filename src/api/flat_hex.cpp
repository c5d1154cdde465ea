// SPDX-License-Identifier: MIT
// The flat exports of the hex text helpers; no device is involved.
#include "hextext/hex_text.h"
#include "tavexmsr.h"

extern "C" {

MSR_API unsigned char MSR_CALL ASCII_HEX(const char* c) { return tavex::hextext::digit_value(c); }

MSR_API int MSR_CALL CaulaHex(const char* text, unsigned char* out) { return tavex::hextext::bytes_of_text(text, out); }

}  // extern "C"
