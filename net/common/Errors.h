#pragma once
// The error facility: the calling thread's last TV_ERROR_ code, a process-wide copy, the message
// table, and the one table that turns errno and getaddrinfo results into Winsock numbers.
#include <cstddef>
#include <cstdint>

#include "../include/TovrinErrors.h"

namespace tv {

// Stores the code for the calling thread (and as the process-wide copy). A nonzero value below
// 0x10000 is a Winsock number and becomes 0x80040000 + value; 0 clears.
void SetLastError(uint32_t code);
uint32_t GetLastError();

// Winsock numbers: the library's internal currency for platform errors.
int WinsockFromErrno(int err);      // errno -> 10035, 10061, ...; 0 -> 0
int WinsockFromEai(int eaiResult);  // getaddrinfo/getnameinfo result -> 11001, ...; EAI_SYSTEM uses errno
inline uint32_t CodeFromWinsock(int wsa) { return wsa ? TV_ERROR_BASE + uint32_t(wsa) : 0; }

// The text of a code from the message table, or nullptr when the table has none.
const char* ErrorText(uint32_t code);

// The exported error-text operations, shared by the libraries (each exports them under its prefix).
// code 0 means the calling thread's last error. Return the length, 0 when there is no text.
int GetErrorStringA(uint32_t code, char* buffer, int maxLength);
int GetErrorStringW(uint32_t code, char16_t* buffer, int maxLength);

// Keeps the calling thread's last error across a scope (release paths must not change it).
class PreserveLastError {
public:
    PreserveLastError() : m_code(GetLastError()) {}
    ~PreserveLastError() { SetLastError(m_code); }
    PreserveLastError(const PreserveLastError&) = delete;
    PreserveLastError& operator=(const PreserveLastError&) = delete;

private:
    uint32_t m_code;
};

}  // namespace tv
