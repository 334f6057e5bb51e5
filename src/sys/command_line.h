#pragma once
// getopt_long's side of reading a command line, one set-up for pelorin-check
// and pelorin-ask: the words as the C strings it takes, and its state reset,
// so that a command line can be read more than once in a process (the tests
// read hundreds).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// A program's name and its arguments as getopt_long takes them: writable C
/// strings, ended by a null pointer. getopt_long may reorder the pointers;
/// the words stay as given.
class GetoptArguments {
public:
    GetoptArguments(std::string_view program, const std::vector<std::string>& args);
    GetoptArguments(const GetoptArguments&) = delete;
    GetoptArguments& operator=(const GetoptArguments&) = delete;

    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return argv_.data(); }
    /// The words in the order given, the program's name first.
    const std::vector<std::string>& words() const { return words_; }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

/// Makes the next getopt_long call start afresh, and silent: the callers
/// word every refusal themselves, the same on every system.
void resetGetopt();
