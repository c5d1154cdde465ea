// SPDX-License-Identifier: MIT
// The headers of the platform's parser of addresses in text (inet_pton and
// the address types), for the station's loopback check.
#pragma once

#include <arpa/inet.h>
