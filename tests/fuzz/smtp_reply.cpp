// Server bytes through the reply reader, reply after reply, as a connection reads them.
#include <cstddef>
#include <cstdint>

#include "mail/smtp/SmtpProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    smtp::ReplyParser parser;
    for (size_t i = 0; i < size; ++i) {
        smtp::ReplyParser::Step step = parser.feed(char(data[i]));
        if (parser.text().size() > smtp::ReplyParser::kMaxText || parser.code() < 0 || parser.code() > 999)
            __builtin_trap();
        if (step == smtp::ReplyParser::Step::Invalid)
            return 0;  // the connection would end here
        if (step == smtp::ReplyParser::Step::Done)
            parser = smtp::ReplyParser();
    }
    return 0;
}
