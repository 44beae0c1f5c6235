// Running the same command over several inputs, several at once: each input
// on a thread of its own, up to a number of jobs, the inputs taken in order.
// Lines and progress go through a BatchDisplay; an interrupt stops every
// input under way (each removes its partial output) and starts no other.
#pragma once

#include "common/batch_display.hpp"

#include <cstddef>
#include <functional>

namespace zevoflac {

// Unusable: the command line cannot be used with the input (a range that
// selects nothing once its rate or length is known).
enum class FileStatus { Ok, Failed, Unusable, Interrupted };

// The work on input `index`, which says its lines through `report`. It runs
// on a thread started for it unless the batch works on one input at a time,
// and must itself catch what it throws.
using FileJob = std::function<FileStatus(size_t index, FileReport &report)>;

// Runs `job` over inputs 0 to `count` - 1, `jobs` at a time (1: in turn, on
// this thread). `progress_shown` false keeps the batch's progress line away.
// Returns the worst of the inputs' statuses as an exit status: 128 + the
// signal after an interrupt, else 2 when the command line could not be used
// with any input, else 1 when any input failed, else 0.
int run_batch(size_t count, unsigned jobs, bool progress_shown, const FileJob &job);

// The number of processors this process may run on, at least 1: the default
// number of jobs.
unsigned available_processors();

}  // namespace zevoflac
