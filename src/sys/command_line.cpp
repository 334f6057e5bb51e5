#include "sys/command_line.h"

#include <getopt.h>

GetoptArguments::GetoptArguments(std::string_view program, const std::vector<std::string>& args) {
    words_.reserve(args.size() + 1);
    words_.emplace_back(program);
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.reserve(words_.size() + 1);
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
}

void resetGetopt() {
    // glibc and musl take optind = 0 as the reset; the BSD getopt_long
    // (macOS) has optreset.
#if PELORIN_HAVE_OPTRESET
    optreset = 1;
    optind = 1;
#else
    optind = 0;
#endif
    opterr = 0;
}
