// exit_codes.h - the exit statuses of the vornlzw command, shared by encode,
// decode, demo and the container commands (gif-frames, tiff-strips); --help
// and the manual page document them.
#ifndef VORNLZW_TOOL_EXIT_CODES_H
#define VORNLZW_TOOL_EXIT_CODES_H

namespace vornlzw_tool {

enum ExitCode : int {
    kExitOk = 0,         // success, also with warnings
    kExitBadData = 1,    // the data is malformed (or, for the containers, unsupported)
    kExitUsage = 2,      // a bad command line or settings the library has no codec for
    kExitTruncated = 3,  // decode: the LZW data ends without an end code
    kExitIo = 4,         // a file could not be opened, read or written
    kExitNoMemory = 5,   // out of memory
};

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOL_EXIT_CODES_H
