// The failure value: one that nobody catches tells its kind.
#include "failure/failure.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace {

// The value is thrown as a Failure and caught as std::exception, so the name has to come through
// the virtual what() of the base class.
TEST(Failure, WhatNamesTheKind) {
    struct Case {
        Failure Thrown;
        const char* Name;
    };
    const Case cases[] = {
        {Failure{FailureKind::CannotOpen, "in.zv", 2}, "CannotOpen"},
        {Failure{FailureKind::WrongArgumentCount}, "WrongArgumentCount"},
        {Failure{BlockBelowBase{0x1000, 0x2000}, "in.zv"}, "BelowBase"},
        {Failure{FailureKind::DestinationIsSource, "out.zv"}, "DestinationIsSource"},
    };
    for (const Case& c : cases) {
        try {
            throw c.Thrown;
        } catch (const std::exception& caught) {
            EXPECT_EQ(std::string(caught.what()), c.Name);
        }
    }
}

TEST(Failure, OnlyBelowBaseCarriesAddresses) {
    // The kind is not passed: building from a BlockBelowBase sets it. The two addresses differ by
    // one, so swapping them would show in the checks below.
    const Failure below{BlockBelowBase{0x1FFFF, 0x20000}, "in.zv"};
    EXPECT_EQ(below.Kind, FailureKind::BelowBase);
    ASSERT_TRUE(below.Below.has_value());
    EXPECT_EQ(below.Below->Address, 0x1FFFFu);
    EXPECT_EQ(below.Below->BaseAddress, 0x20000u);
    EXPECT_EQ(below.File, "in.zv");
    // A failure built from a plain kind leaves Below empty, so test it before reading the
    // addresses.
    EXPECT_FALSE(Failure(FailureKind::BadMarker, "in.zv").Below.has_value());
}

}  // namespace
