#pragma once
// Host-name checks and conversions, and numeric address parsing and formatting.
#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv {

// "a.b.c.d" with decimal or 0x-hexadecimal parts (never octal), 1 to 4 parts, the last filling the
// remaining bytes; the text may end at a blank, tab, CR or LF. The address is in network order.
// Unlike the classic parser, 255.255.255.255 is a valid result, not an error value.
bool ParseDottedQuad(const char* text, uint32_t* address);
// Formats a network-order IPv4 address into buffer (16 bytes); returns buffer.
char* FormatDottedQuad(uint32_t address, char* buffer);

// Address bytes (4 or 16) of a Winsock family to canonical text. False with the socket error
// set (10047 other family, 10022 bad arguments).
bool AddressToText(int family, const void* bytes, char* buffer, size_t length);
// Text to address bytes: 1 parsed, 0 not an address of that family, -1 bad family (10047).
int TextToAddress(int family, const char* text, void* bytes);

// getaddrinfo with the library's rule: without hints or a family, IPv4 first and IPv6 when that
// finds no host. Returns 0 or a Winsock number (also the socket error). Free with freeaddrinfo.
int ResolveAddressInfo(const char* name, const addrinfo* hints, addrinfo** result);
// getnameinfo; returns 0 or a Winsock number.
int ResolveNameInfo(const sockaddr* addr, socklen_t length, char* host, size_t hostLength, int flags);

// Whether host names may carry non-ASCII labels (IDN conversion available). Tests can switch it off.
bool IdnAvailable();
void SetIdnAvailable(bool available);

// Length 3 to 255, labels of at most 63 characters of letters, digits, '-' and '.', UTF-8 sequences
// only with IDN, not beginning with '-' or '.'.
bool CheckHostName(const char* name);
// UTF-8 host name to its ASCII (punycode) form and back; false when any step fails.
bool IdnToAscii(const char* name, std::string& ascii);
bool IdnToUnicode(const char* ascii, std::string& utf8);
// Skip leading controls and blanks, take the name up to the next one (at most 255), lower-case,
// drop one trailing dot; an address comes back in canonical form; IDN names become ASCII.
bool NormalizeName(const char* text, std::string& normalized);

}  // namespace tv
