// --start arguments: what they parse to and the frame they pick, exactly.

#include "position.hpp"

#include <gtest/gtest.h>

namespace zevoflac {
namespace {

struct StartCase {
    const char *text;
    uint32_t rate;
    std::optional<uint64_t> frame; // nullopt: refused, or out of range
};
void PrintTo(const StartCase &c, std::ostream *os) { *os << '"' << c.text << "\" at " << c.rate << " Hz"; }

class StartPositionCases : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartPositionCases, PicksTheFrameRoundedDown) {
    const StartCase &c = GetParam();
    const std::optional<Position> position = Position::parse(c.text);
    const std::optional<uint64_t> frame = position ? position->frame_at(c.rate) : std::nullopt;
    EXPECT_EQ(frame, c.frame) << c.text << " at " << c.rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StartPositionCases,
    ::testing::Values(StartCase{"0", 44100, 0}, StartCase{"12345", 44100, 12345},
                      StartCase{"12345", 8000, 12345}, // a frame number ignores the rate
                      StartCase{"18446744073709551615", 44100, UINT64_MAX}, StartCase{"18446744073709551616", 44100, {}},
                      StartCase{"", 44100, {}}, StartCase{"-1", 44100, {}}, StartCase{"+1", 44100, {}},
                      StartCase{"1e3", 44100, {}}, StartCase{"12 ", 44100, {}}, StartCase{"1.5", 44100, {}}));

// Times: decimal digits multiplied out exactly, so that no binary rounding
// can move a start across a frame boundary (0.1 s is 4410 frames at 44100 Hz,
// not 4409; 1/3 of a frame at 3 Hz short of one frame stays frame 0).
INSTANTIATE_TEST_SUITE_P(
    Times, StartPositionCases,
    ::testing::Values(StartCase{"12.5s", 44100, 551250}, StartCase{"0s", 44100, 0}, StartCase{"2s", 48000, 96000},
                      StartCase{"0.1s", 44100, 4410}, StartCase{"0.3s", 44100, 13230},
                      StartCase{"1.001s", 1000, 1001}, StartCase{"0.99999999999999999999s", 3, 2},
                      StartCase{"0.33333333333333333334s", 3, 1}, StartCase{"0.33333333333333333333s", 3, 0},
                      StartCase{".5s", 44100, 22050}, StartCase{"5.s", 10, 50}, StartCase{"0.00001s", 44100, 0},
                      StartCase{"1.5s", 35467, 53200}, StartCase{"418244648574214.5s", 44100, 18444589002122859450ull},
                      StartCase{"418300000000000s", 44100, {}}, StartCase{"s", 44100, {}}, StartCase{".s", 44100, {}},
                      StartCase{"1.2.3s", 44100, {}}, StartCase{"1,5s", 44100, {}}, StartCase{"-1s", 44100, {}},
                      StartCase{"1ss", 44100, {}}));

}  // namespace
}  // namespace zevoflac
