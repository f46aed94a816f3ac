// What the parts of the stand-in host share: the array record, and the one
// record of the host's state (live blocks, arrays of the current call,
// messages, failure injection). The state lives in libmx.so; libmex.so
// reaches it through record_message.
#pragma once

#include "standin.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct mxArray_tag {
    enum kind_t { k_double, k_single, k_logical, k_char, k_cell } kind = k_double;
    bool sparse = false;
    bool complex = false;
    std::size_t m = 0, n = 0;
    // Value storage keeps at least one element so that data pointers are never
    // null, as a host hands out for empty arrays too.
    std::vector<double> pr, pi;
    std::vector<mwIndex> ir, jc;
    std::vector<mxLogical> lg;
    std::string chars;
    std::vector<mxArray*> cells;
};

namespace standin {

struct host_state {
    std::unordered_map<void*, std::size_t> blocks; // live mxMalloc blocks and sizes
    std::unordered_set<mxArray*> created;          // arrays made during the current call
    std::vector<message> messages;
    std::vector<std::string> faults;
    call_options options;
    bool in_call = false;
    std::size_t allocations = 0;
    std::size_t failed = 0;
    std::size_t held_bytes = 0; // bytes of the live mxMalloc blocks
    std::size_t peak_bytes = 0; // most held since the last reset
};

// The one state of the host process.
host_state& state();

// Records a message of the host's message channels (and echoes it when the
// call asks for that).
void record_message(bool warning, const std::string& text);

} // namespace standin
