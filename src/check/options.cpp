#include "check/options.h"

#include <getopt.h>

#include <string_view>

#include "core/escape.h"
#include "sys/command_line.h"

namespace {

// Long options get values apart from every short option, so a long option
// given a value it does not take is told by its own name.
enum LongOnly { kJsonLong = 256, kQuietLong, kHelpLong, kVersion };

const option kLongOptions[] = {
    {"json", no_argument, nullptr, kJsonLong},
    {"quiet", no_argument, nullptr, kQuietLong},
    {"help", no_argument, nullptr, kHelpLong},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

std::string longName(int value) {
    for (const option* o = kLongOptions; o->name != nullptr; ++o) {
        if (o->val == value) return std::string("--") + o->name;
    }
    return {};
}

}  // namespace

Result<CheckOptions> parseCheckArguments(const std::vector<std::string>& args) {
    // getopt_long moves operands behind the options (so a file may come
    // first): argv is read after it, not the words as given.
    GetoptArguments command("pelorin-check", args);
    char** argv = command.argv();
    int argc = command.argc();

    resetGetopt();
    CheckOptions o;
    bool json = false, quiet = false;
    for (;;) {
        int c = ::getopt_long(argc, argv, "hjq", kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'j':
            case kJsonLong:
                json = true;
                break;
            case 'q':
            case kQuietLong:
                quiet = true;
                break;
            case 'h':
            case kHelpLong:
                o.action = CheckAction::Help;
                return Result<CheckOptions>(o);
            case kVersion:
                o.action = CheckAction::Version;
                return Result<CheckOptions>(o);
            default: {
                if (optopt >= kJsonLong) return Failure{"option \"" + longName(optopt) + "\" takes no value"};
                if (optopt != 0) {
                    return Failure{"unknown option \"-" + visibleText(std::string(1, static_cast<char>(optopt))) +
                                   "\""};
                }
                // An unknown long option has been stepped over.
                std::string_view arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
                return Failure{"unknown option \"" + visibleText(arg) + "\""};
            }
        }
    }
    if (json && quiet) return Failure{"give --json or --quiet, not both"};
    if (argc - optind > 1) return Failure{"give at most one FILE"};
    o.form = json ? OutputForm::Json : quiet ? OutputForm::Quiet : OutputForm::Text;
    if (optind < argc) {
        std::string_view operand = argv[optind];
        if (operand == "-") {
            o.input.kind = CheckInput::Kind::StandardInput;
            o.input.path.clear();
        } else {
            o.input.path = operand;
        }
    }
    return Result<CheckOptions>(o);
}

std::string inputName(const CheckInput& input) {
    return input.kind == CheckInput::Kind::StandardInput ? "<stdin>" : input.path;
}
