// --start and --end arguments: what they parse to and the frame they pick,
// exactly; and durations written as clock times.

#include "common/position.hpp"

#include <gtest/gtest.h>

namespace zevoflac {
namespace {

struct PositionCase {
    const char *text;
    uint32_t rate;
    std::optional<uint64_t> frame; // nullopt: refused, or out of range
};
void PrintTo(const PositionCase &c, std::ostream *os) { *os << '"' << c.text << "\" at " << c.rate << " Hz"; }

class PositionCases : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionCases, PicksTheFrameRoundedDown) {
    const PositionCase &c = GetParam();
    const std::optional<Position> position = Position::parse(c.text);
    const std::optional<uint64_t> frame = position ? position->frame_at(c.rate) : std::nullopt;
    EXPECT_EQ(frame, c.frame) << c.text << " at " << c.rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PositionCases,
    ::testing::Values(PositionCase{"0", 44100, 0}, PositionCase{"12345", 44100, 12345},
                      PositionCase{"12345", 8000, 12345}, // a frame number ignores the rate
                      PositionCase{"18446744073709551615", 44100, UINT64_MAX}, PositionCase{"18446744073709551616", 44100, {}},
                      PositionCase{"", 44100, {}}, PositionCase{"-1", 44100, {}}, PositionCase{"+1", 44100, {}},
                      PositionCase{"1e3", 44100, {}}, PositionCase{"12 ", 44100, {}}, PositionCase{"1.5", 44100, {}}));

// Times: decimal digits multiplied out exactly, so that no binary rounding
// can move a start across a frame boundary (0.1 s is 4410 frames at 44100 Hz,
// not 4409; 1/3 of a frame at 3 Hz short of one frame stays frame 0).
INSTANTIATE_TEST_SUITE_P(
    Times, PositionCases,
    ::testing::Values(PositionCase{"12.5s", 44100, 551250}, PositionCase{"0s", 44100, 0}, PositionCase{"2s", 48000, 96000},
                      PositionCase{"0.1s", 44100, 4410}, PositionCase{"0.3s", 44100, 13230},
                      PositionCase{"1.001s", 1000, 1001}, PositionCase{"0.99999999999999999999s", 3, 2},
                      PositionCase{"0.33333333333333333334s", 3, 1}, PositionCase{"0.33333333333333333333s", 3, 0},
                      PositionCase{".5s", 44100, 22050}, PositionCase{"5.s", 10, 50}, PositionCase{"0.00001s", 44100, 0},
                      PositionCase{"1.5s", 35467, 53200}, PositionCase{"418244648574214.5s", 44100, 18444589002122859450ull},
                      PositionCase{"418300000000000s", 44100, {}}, PositionCase{"s", 44100, {}}, PositionCase{".s", 44100, {}},
                      PositionCase{"1.2.3s", 44100, {}}, PositionCase{"1,5s", 44100, {}}, PositionCase{"-1s", 44100, {}},
                      PositionCase{"1ss", 44100, {}}));

// Clock times: minutes and seconds, or hours too, the later fields below 60.
INSTANTIATE_TEST_SUITE_P(
    ClockTimes, PositionCases,
    ::testing::Values(PositionCase{"0:10.5", 44100, 463050}, PositionCase{"1:00", 44100, 2646000},
                      PositionCase{"90:00", 1000, 5400000}, PositionCase{"1:02:03.250", 1000, 3723250},
                      PositionCase{"0:00:00.1", 44100, 4410}, PositionCase{"2:5", 10, 1250}, PositionCase{"0:59.999", 1000, 59999},
                      PositionCase{"1:60", 44100, {}}, PositionCase{"1:60:00", 44100, {}}, PositionCase{"1:2:3:4", 44100, {}},
                      PositionCase{":30", 44100, {}}, PositionCase{"1:", 44100, {}}, PositionCase{"1:.5", 44100, {}},
                      PositionCase{"1.5:30", 44100, {}}, PositionCase{"-1:00", 44100, {}}, PositionCase{"1:00s", 44100, {}}));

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
