// demo.h - `vornlzw demo`: round-trips a generated image through every
// dialect with the C++ interface and prints sizes, ratios and speed.
#ifndef VORNLZW_TOOLS_DEMO_H
#define VORNLZW_TOOLS_DEMO_H

namespace vornlzw_tool {

// Returns the exit status: 0 when every round trip gave back its input.
int run_demo();

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOLS_DEMO_H
