// Server bytes through the reply reader, reply after reply, as a connection reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/smtp/SmtpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    smtp::ReplyParser parser;
    for (size_t i = 0; i < size; ++i) {
        smtp::ReplyParser::Step step = parser.feed(char(data[i]));
        if (parser.text().size() > smtp::ReplyParser::kMaxText || parser.code() < 0 || parser.code() > 999)
            __builtin_trap();
        // The lines kept for the EHLO parser share the text's room, however long the line or the
        // reply.
        if (parser.linesKept() > smtp::ReplyParser::kMaxText || parser.lines().size() > smtp::ReplyParser::kMaxText)
            __builtin_trap();
        if (step != smtp::ReplyParser::Step::More || i + 1 == size) {
            size_t kept = parser.lines().size();
            for (const std::string& line : parser.lines())
                kept += line.size();
            if (kept > parser.linesKept())
                __builtin_trap();
        }
        if (step == smtp::ReplyParser::Step::Invalid)
            return 0;  // the connection would end here
        if (step == smtp::ReplyParser::Step::Done)
            parser = smtp::ReplyParser();
    }
    return 0;
}
