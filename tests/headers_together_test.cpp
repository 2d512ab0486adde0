// headers_together_test.cpp - the C++ interface (vornlzw.hpp) and the
// codec's internal headers (table.h, block.h) in one translation unit, with
// both namespaces' names in reach: a name the two define in `vornlzw` twice
// stops this file from compiling.  The tests check that the decoder states
// the C++ interface reads from the block are the ones the codec leaves there.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "block.h"
#include "table.h"
#include "vornlzw.hpp"

using namespace vornlzw;

namespace {

// The codec's short names stand for the public numbers.
static_assert(LZW_DEC_START == LZW_DEC_STATE_START && LZW_DEC_READ == LZW_DEC_STATE_READ &&
              LZW_DEC_RESUME_READ == LZW_DEC_STATE_RESUME_READ &&
              LZW_DEC_RESUME_CLEAR == LZW_DEC_STATE_RESUME_CLEAR && LZW_DEC_COPY_OUT == LZW_DEC_STATE_COPY_OUT &&
              LZW_DEC_DRAIN == LZW_DEC_STATE_DRAIN && LZW_DEC_RESUME_START == LZW_DEC_STATE_RESUME_START &&
              LZW_DEC_DONE == LZW_DEC_STATE_DONE);

// The interface's direction and the codec's work-area kind side by side.
static_assert(settings_problem(Settings::tiff(), Direction::Decode).empty());
static_assert(LayoutFor(WorkAreaKind::Encoder).total != LayoutFor(WorkAreaKind::Decoder).total);

struct StateCase {
    const char* name;
    std::vector<std::uint8_t> stream;  // a TIFF code stream of 9-bit codes
    Status status;                     // what decode() returns
    std::int32_t state;                // the block's state afterwards
};

TEST(HeadersTogether, TheDecoderLeavesThePublicStates) {
    const StateCase cases[] = {
        {"clear then end", {0x80, 0x40, 0x40}, Status::End, LZW_DEC_STATE_DONE},
        {"first code not a clear code", {0x20, 0xC0, 0x40}, Status::BadData, LZW_DEC_STATE_START},
        {"input ends inside the first code", {0x80}, Status::NeedInput, LZW_DEC_STATE_RESUME_START},
        {"input ends inside the code after the clear", {0x80, 0x40}, Status::NeedInput,
         LZW_DEC_STATE_RESUME_CLEAR},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = Decoder::create(Settings::tiff());
        ASSERT_TRUE(decoder);
        std::array<std::uint8_t, 64> out{};
        decoder->set_input(c.stream);
        decoder->set_output(out);
        EXPECT_EQ(decoder->decode(), c.status);
        EXPECT_EQ(decoder->block()->state, c.state);
    }
}

}  // namespace
