// SPDX-License-Identifier: MIT
// The headers of the platform's parser of addresses in text (inet_pton and
// the address types, from Winsock), for the station's loopback check.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
