/*
 * Finds one embedded picture in an input and writes its bytes unchanged to a file or standard
 * output. run_picture() opens the input, settles on an index, and sets up the output only once the
 * picture has been found, so a wrong index is refused before the output is touched. Failures are
 * thrown and end in one handler as a message and status 1.
 */
#include "commands/picture_command.hpp"

#include "common/error_text.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"
#include "input/stream_metadata.hpp"
#include "output/output_file.hpp"

#include <unistd.h>
#include <zevoflac.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace zevoflac {

namespace {

void write_all(int fd, const unsigned char *data, uint64_t bytes, const std::string &name) {
    while (bytes != 0) {
        // Takes at most 1 MiB at a time and goes on from where the last call stopped, as write()
        // may accept less than asked: 2.5 MiB need three calls or more.
        const ssize_t n = ::write(fd, data, bytes > (1u << 20) ? (1u << 20) : static_cast<size_t>(bytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
        data += n;
        bytes -= static_cast<uint64_t>(n);
    }
}

}  // namespace

int run_picture(const PictureOptions &options) {
    const std::string name = shown_name(options.input);
    try {
        if (options.output == "-" && ::isatty(STDOUT_FILENO) == 1)
            throw std::runtime_error("will not write a picture to a terminal; redirect standard output or give -o FILE");
        // Pictures of a source that cannot be read again come only with the
        // plugin's keep flag; asking for it always costs nothing else.
        const Input input = open_input_with_flags(options.input, ZEVOFLAC_KEEP_PICTURES);
        const Stream &stream = *input.stream;
        const uint32_t count = picture_count(stream);
        if (count == 0) throw std::runtime_error("it has no pictures");
        // An index asked for is used as it is; else the front cover, else 0, which exists because
        // count is not 0 here.
        const uint32_t index = options.index.value_or(front_cover(stream).value_or(0));
        if (index >= count)
            throw std::runtime_error("it has no picture " + std::to_string(index) + "; its pictures are 0 to " +
                                     std::to_string(count - 1));
        const std::optional<PictureInfo> info = picture(stream, index);
        if (!info || !info->data) throw std::runtime_error("picture " + std::to_string(index) + " cannot be read");
        OutputFile output(options.output, options.force, input.file);
        write_all(output.fd(), info->data, info->bytes, output.name());
        // Reached only when the whole picture was written, since write_all() throws otherwise.
        output.commit();
        return 0;
    } catch (const std::exception &error) {
        std::cerr << name << ": " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace zevoflac
