/*
 * Checks the reading of kernel pressure text and the two decisions built on it. Sample text is
 * written to a temporary file and parsed into figures, which are then classed as high or not; a
 * separate watch turns a series of such figures into one signal per stretch.
 */
#include "ObletCore/base/MemoryPressure.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

namespace MP = oblet::MemoryPressure;

// As the kernel writes the file.
std::string psi(const char* some, const char* full) {
    return std::string("some avg10=") + some + " avg60=1.00 avg300=0.50 total=123456\n" +
           "full avg10=" + full + " avg60=0.10 avg300=0.00 total=4567\n";
}

TEST(MemoryPressureTest, ReadsTheKernelsFiguresFromAFile) {
    oblet::test::TempDir folder("zezezir-psi");
    struct Case {
        const char* name;
        std::string text;
        std::optional<double> some;
        double full;
        bool high;
    };
    // Either figure alone is enough to be high: 20.00 with 0.00 is, and so is 3.00 with 5.00. The
    // two lines aren't equal, though: without a "full" line its figure counts as 0, while without
    // a "some" line there are no figures, even at full 9.00.
    const Case cases[] = {
        {"calm", psi("0.00", "0.00"), 0.0, 0.0, false},
        {"some just below", psi("19.99", "0.00"), 19.99, 0.0, false},
        {"some at the threshold", psi("20.00", "0.00"), 20.0, 0.0, true},
        {"full at the threshold", psi("3.00", "5.00"), 3.0, 5.0, true},
        {"no full line (older kernels)", "some avg10=25.50 avg60=0 avg300=0 total=1\n", 25.5, 0.0,
         true},
        {"no some line", "full avg10=9.00 avg60=0 avg300=0 total=1\n", std::nullopt, 0, false},
        {"garbage", "something else entirely", std::nullopt, 0, false},
        {"a bad number", "some avg10=x avg60=0\n", std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = MP::read(folder.write("memory", c.text));
        ASSERT_EQ(figures.has_value(), c.some.has_value());
        if (figures) {
            EXPECT_DOUBLE_EQ(figures->someAvg10, *c.some);
            EXPECT_DOUBLE_EQ(figures->fullAvg10, c.full);
            EXPECT_EQ(MP::isHigh(*figures), c.high);
        }
    }
    EXPECT_EQ(MP::read(folder.path() / "missing"), std::nullopt);
}

TEST(MemoryPressureTest, WatchRisesOncePerStretchOfPressure) {
    MP::Watch watch;
    const MP::Figures calm{1, 0}, high{40, 2};
    EXPECT_FALSE(watch.rises(calm));
    EXPECT_TRUE(watch.rises(high));
    EXPECT_FALSE(watch.rises(high)) << "still the same stretch";
    EXPECT_FALSE(watch.rises(std::nullopt)) << "an unreadable file ends it";
    // Rises again with no calm reading in between, because the nullopt before it already ended the
    // stretch.
    EXPECT_TRUE(watch.rises(high));
    EXPECT_FALSE(watch.rises(calm));
    EXPECT_TRUE(watch.rises(high));
}

} // namespace
