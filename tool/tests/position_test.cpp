// --start and --end arguments: what they parse to and the frame they pick,
// exactly; and durations written as clock times.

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

// Clock times: minutes and seconds, or hours too, the later fields below 60.
INSTANTIATE_TEST_SUITE_P(
    ClockTimes, StartPositionCases,
    ::testing::Values(StartCase{"0:10.5", 44100, 463050}, StartCase{"1:00", 44100, 2646000},
                      StartCase{"90:00", 1000, 5400000}, StartCase{"1:02:03.250", 1000, 3723250},
                      StartCase{"0:00:00.1", 44100, 4410}, StartCase{"2:5", 10, 1250}, StartCase{"0:59.999", 1000, 59999},
                      StartCase{"1:60", 44100, {}}, StartCase{"1:60:00", 44100, {}}, StartCase{"1:2:3:4", 44100, {}},
                      StartCase{":30", 44100, {}}, StartCase{"1:", 44100, {}}, StartCase{"1:.5", 44100, {}},
                      StartCase{"1.5:30", 44100, {}}, StartCase{"-1:00", 44100, {}}, StartCase{"1:00s", 44100, {}}));

TEST(ClockTime, RoundsDownToTheMillisecond) {
    EXPECT_EQ(clock_time(882000, 44100), "0:00:20.000");
    EXPECT_EQ(clock_time(44099, 44100), "0:00:00.999");
    EXPECT_EQ(clock_time(uint64_t{3723250} * 96, 96000), "1:02:03.250");
    EXPECT_EQ(clock_time(uint64_t{100} * 3600 * 8000, 8000), "100:00:00.000");
    EXPECT_EQ(clock_time(UINT64_MAX, 655350), "7818868659:32:28.900");
    EXPECT_EQ(clock_time(5, 0), "");
}

}  // namespace
}  // namespace zevoflac
