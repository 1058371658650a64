// The failure value: one that nobody catches tells its kind.
#include "failure/failure.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace {

// Each kind by its own name, as an uncaught failure ends the program with it.
TEST(Failure, WhatNamesTheKind) {
    // One row pairs a failure with the text its what() must return.
    struct Case {
        Failure Thrown;
        const char* Name;
    };
    // A kind without a row here goes unchecked, so a new kind needs its own. The BelowBase row
    // names no kind: the BlockBelowBase argument alone has to select it.
    const Case cases[] = {
        {Failure{FailureKind::CannotOpen, "in.zv", 2}, "CannotOpen"},
        {Failure{FailureKind::WrongArgumentCount}, "WrongArgumentCount"},
        {Failure{BlockBelowBase{0x1000, 0x2000}, "in.zv"}, "BelowBase"},
        {Failure{FailureKind::DestinationIsSource, "out.zv"}, "DestinationIsSource"},
        {Failure{FailureKind::CannotCreate, "out.zv"}, "CannotCreate"},
        {Failure{FailureKind::HeldElsewhere, "tempdct3.tmp"}, "HeldElsewhere"},
        {Failure{FailureKind::ReadFailed, "in.zv", 5}, "ReadFailed"},
        {Failure{FailureKind::WriteFailed, "out.zv", 28}, "WriteFailed"},
        {Failure{FailureKind::TargetExists, "x.fls", 17}, "TargetExists"},
        {Failure{FailureKind::CannotMove, "x.fls"}, "CannotMove"},
        {Failure{FailureKind::OutOfMemory}, "OutOfMemory"},
        {Failure{FailureKind::BadMarker, "in.zv"}, "BadMarker"},
        {Failure{FailureKind::InputMissing, "in.zv"}, "InputMissing"},
        {Failure{FailureKind::AlignatorMissing, "l.zv"}, "AlignatorMissing"},
        {Failure{FailureKind::InvalidAddress}, "InvalidAddress"},
        {Failure{FailureKind::SizeNotWhole, "in.fls"}, "SizeNotWhole"},
        {Failure{FailureKind::BeyondAddressRange, "in.fls"}, "BeyondAddressRange"},
    };
    for (const Case& c : cases) {
        try {
            // Thrown and caught through the base class, so the row passes only if Failure derives
            // from std::exception and overrides what(); calling what() on the Failure directly
            // would not show that.
            throw c.Thrown;
        } catch (const std::exception& caught) {
            // The std::string makes this compare characters; two char pointers would be compared
            // by address.
            EXPECT_EQ(std::string(caught.what()), c.Name);
        }
    }
}

TEST(Failure, OnlyBelowBaseCarriesAddresses) {
    // 0x1FFFF is one below the base 0x20000, the closest an address can come and still lie under
    // it.
    const Failure below{BlockBelowBase{0x1FFFF, 0x20000}, "in.zv"};
    EXPECT_EQ(below.Kind, FailureKind::BelowBase);
    // ASSERT ends the test here if the optional is empty, before the lines below dereference it.
    ASSERT_TRUE(below.Below.has_value());
    EXPECT_EQ(below.Below->Address, 0x1FFFFu);
    EXPECT_EQ(below.Below->BaseAddress, 0x20000u);
    EXPECT_EQ(below.File, "in.zv");
    // Built from a kind and a file, a failure has no addresses to hold, so Below stays empty.
    EXPECT_FALSE(Failure(FailureKind::BadMarker, "in.zv").Below.has_value());
}

}  // namespace
