// SPDX-License-Identifier: MIT
// The requests in flight at once, on made-up times: the window's size, and what frees a place.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "batch/FlightWindow.h"

namespace {

using namespace std::chrono;

const TQueryClock::time_point kStart = TQueryClock::time_point() + hours(1);

struct TRecord {
    bool InFlight = false;
    std::uint32_t Sends = 0;
};

TEST(FlightWindow, SizedByTheReceiveQueue) {
    const struct {
        int Granted;
        std::size_t Window;
    } cases[] = {
        {0, TFlightWindow::kMinWindow},   // the system said nothing
        {-1, TFlightWindow::kMinWindow},  // nor this
        {212992, 104},                    // Linux's default
        {1 << 20, 512},                   //
        {1 << 30, TFlightWindow::kMaxWindow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TFlightWindow(c.Granted).Size(), c.Window) << c.Granted;
    }
}

// A place is freed by the reply, or by the end of the request's flight; a re-send holds its
// server's one place anew, and the end of the earlier send's flight leaves it alone.
TEST(FlightWindow, AReplyOrTheFlightsEndFreesAPlace) {
    TFlightWindow window(0);
    std::vector<TRecord> records(TFlightWindow::kMinWindow + 1);
    for (std::uint32_t i = 0; i < TFlightWindow::kMinWindow; ++i) {
        ASSERT_TRUE(window.HasRoom());
        window.Launch(i, records[i], kStart);
    }
    EXPECT_FALSE(window.HasRoom());
    EXPECT_EQ(window.NextEnd(), kStart + TFlightWindow::kFlight);

    window.Land(records[3]);  // its reply
    window.Land(records[3]);  // and a second one: one place, freed once
    EXPECT_TRUE(window.HasRoom());
    window.Launch(3, records[3], kStart + milliseconds(5));  // its re-send
    EXPECT_FALSE(window.HasRoom());

    window.Expire(kStart + TFlightWindow::kFlight - nanoseconds(1), records);
    EXPECT_FALSE(window.HasRoom());
    window.Expire(kStart + TFlightWindow::kFlight, records);
    for (std::uint32_t i = 0; i < TFlightWindow::kMinWindow; ++i) {
        EXPECT_EQ(records[i].InFlight, i == 3) << i;
    }
    window.Expire(kStart + milliseconds(5) + TFlightWindow::kFlight, records);
    EXPECT_FALSE(records[3].InFlight);
    EXPECT_EQ(window.NextEnd(), TQueryClock::time_point::max());
    // Every place is free again: a whole window can go.
    for (std::uint32_t i = 0; i < TFlightWindow::kMinWindow; ++i) {
        ASSERT_TRUE(window.HasRoom());
        window.Launch(i, records[i], kStart + seconds(1));
    }
    EXPECT_FALSE(window.HasRoom());
}

}  // namespace
