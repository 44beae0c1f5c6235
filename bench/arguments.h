// A benchmark's command line, read one argument after another.
#pragma once

#include "bench_fail.h"

#include <cstdlib>
#include <string>

namespace bench {

class Arguments {
public:
    Arguments(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false past the last.
    bool Next()
    {
        if (++at_ >= argc_)
            return false;
        arg_ = argv_[at_];
        return true;
    }
    const std::string &Arg() const { return arg_; }
    // The value that follows the current option; fails when there is none.
    std::string Value()
    {
        if (at_ + 1 >= argc_)
            Fail(arg_ + " needs a value");
        return argv_[++at_];
    }
    // The same as a number of at least `least`.
    unsigned Count(unsigned least)
    {
        const long n = std::atol(Value().c_str());
        if (n < static_cast<long>(least))
            Fail(arg_ + " needs a number of at least " + std::to_string(least));
        return static_cast<unsigned>(n);
    }

private:
    int argc_;
    char **argv_;
    int at_ = 0;
    std::string arg_;
};

} // namespace bench
