// container_commands.h - the container commands of the vornlzw tool,
// front ends of the container layer's readers (containers/):
//   vornlzw gif-frames FILE [--out-prefix P] [--list|--json] ...
//       every frame of a GIF on its own, as P-000.pam, P-001.pam, ..., or
//       the whole file as one JSON object
//   vornlzw tiff-strips FILE -o OUT [--all-images] [--pam]
//       the LZW strips or tiles of a TIFF, decoded to the image's samples in OUT.
//   vornlzw tiff-compress IN OUT [--predictor P] [--rows-per-strip R|--tile WxH] ...
//       an LZW copy of a TIFF whose strips or tiles are uncompressed or LZW.
// Each takes the tool's whole argument vector (argv[1] is the command name)
// and returns the process exit status: 0 success, 1 malformed or unsupported
// input, 2 usage error, 4 I/O error, 5 out of memory.
#ifndef VORNLZW_CONTAINERS_CONTAINER_COMMANDS_H
#define VORNLZW_CONTAINERS_CONTAINER_COMMANDS_H

namespace vornlzw_containers {

int RunGifFrames(int argc, char** argv);
int RunTiffStrips(int argc, char** argv);
int RunTiffCompress(int argc, char** argv);

// One-line summaries for the tool's usage text.
extern const char* const kGifFramesUsage;
extern const char* const kTiffStripsUsage;
extern const char* const kTiffCompressUsage;

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_CONTAINER_COMMANDS_H
