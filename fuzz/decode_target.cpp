// decode_target.cpp - fuzz target `decode`: the input is a settings header
// (fuzz_support.h: mode, sample layout, rowWidth, schedule seed) followed by
// a code stream, valid or not.  The stream is decoded twice, once through
// windows of 65535 bytes and once through the seeded schedule of small,
// empty and odd-sized windows put against guard pages; both runs must
// deliver the same bytes and end with the same status and state, and both
// must agree with the plain model of lzw_model.h.  A third run gives every
// window through InitInputData, which resets the table mid-stream, and
// checks only that the decoder stays inside its buffers and windows.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "lzw_model.h"

using namespace vornlzw_fuzz;

namespace {

void CheckSame(const char* what, const std::vector<uint8_t>& expected, const std::vector<uint8_t>& got) {
    if (expected == got) return;
    std::size_t i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
    Fail(__FILE__, __LINE__, "%s: %zu bytes expected, %zu delivered, first difference at byte %zu", what,
         expected.size(), got.size(), i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return 0;
    const Settings s = ReadSettings(data, true);
    const uint8_t* stream = data + kHeaderSize;
    const std::size_t n = size - kHeaderSize;

    const DecodeOutcome whole = DecodeStream(s, stream, n, Schedule::Large());
    const DecodeOutcome pieces = DecodeStream(s, stream, n, Schedule::Seeded(s.seed));
    FUZZ_CHECK(whole.status == pieces.status, "status %d with large windows, %d with small ones", whole.status,
               pieces.status);
    FUZZ_CHECK(whole.state == pieces.state, "state %d with large windows, %d with small ones", whole.state,
               pieces.state);
    CheckSame("small windows against large ones", whole.bytes, pieces.bytes);

    const vornlzw_model::Expected model =
        vornlzw_model::DecodeModel(s.mode, s.bitsPerSample, s.samplesPerPixel, s.rowWidth, stream, n);
    FUZZ_CHECK(whole.status == model.status, "status %d, the model says %d", whole.status, model.status);
    FUZZ_CHECK(whole.state == model.state, "state %d, the model says %d", whole.state, model.state);
    CheckSame("against the model", model.bytes, whole.bytes);

    // A caller that gives every window through InitInputData resets the
    // table in the middle of the stream; only the buffers and windows are
    // checked then (inside DecodeStream), not what comes out.
    DecodeStream(s, stream, n, Schedule::Seeded(~static_cast<uint64_t>(s.seed)), true);
    return 0;
}
