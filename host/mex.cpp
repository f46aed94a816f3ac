// The stand-in host's extension operations (libmx.so's companion libmex.so):
// the two message channels, recorded in the host's state in order.
#include "internal.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {

void mexWarnMsgTxt(const char* text) { standin::record_message(true, text ? text : ""); }

int mexPrintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
    if (len > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, ap);
    va_end(ap);
    standin::record_message(false, text);
    return len;
}

} // extern "C"
