/*
 * Checks the helpers that work on a package list, a text whose lines start with the marker m or o
 * and then a name. One rewrites the markers for display, two answer questions about the whole
 * list, and one extracts the names. Each also has a defined answer for a null list.
 */
#include "flow/package_list.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Taking the list by value gives the function a writable copy to change in place. A marker and its
// dash are both one byte, so the length still holds.
std::string rewritten(std::string list) {
    EXPECT_EQ(0, prepare_output_message(list.data()));
    return list;
}

// A marker is an m or o followed by a space, wherever it stands in the line: in "mo o" the m is
// followed by o, so the o at index 1 is replaced, giving "m- o".
TEST(PrepareOutputMessage, TurnsEachLinesFirstMarkerIntoADash) {
    const std::pair<const char*, const char*> cases[] = {
        {"m libfoo", "- libfoo"},
        {"o bar", "- bar"},
        {"Note: also bar", "Note: als- bar"},  // the first "o " of the line
        {"m a m b", "- a m b"},                // one replacement a line
        {"m libfoo\no bar\n", "- libfoo\n- bar\n"},
        {"m a\nnothing\n\no x o y\n", "- a\nnothing\n\n- x o y\n"},
        {"mo o", "m- o"},
        {"m\no\n", "m\no\n"},  // no blank after the letter
        {"M x\nO y", "M x\nO y"},
        {"m\tx", "m\tx"},
        {"", ""},
        {"\n", "\n"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(out, rewritten(in)) << in;
    }
    EXPECT_EQ(1, prepare_output_message(nullptr));
}

// A mandatory package on a later line goes unnoticed, so such lines must come first. The check
// also has to run before the markers become dashes, since "- libfoo" gives 0.
TEST(CheckListForMandatoryPackages, LooksAtTheFirstCharacterOnly) {
    EXPECT_EQ(1, check_list_for_mandatory_packages("m libfoo\n"));
    EXPECT_EQ(1, check_list_for_mandatory_packages("m"));
    EXPECT_EQ(0, check_list_for_mandatory_packages("o bar\nm libfoo\n"));
    EXPECT_EQ(0, check_list_for_mandatory_packages(" m libfoo\n"));
    EXPECT_EQ(0, check_list_for_mandatory_packages("- libfoo\n"));
    EXPECT_EQ(0, check_list_for_mandatory_packages(""));
    EXPECT_EQ(0, check_list_for_mandatory_packages(nullptr));
}

// The locale is fixed first because it can decide which bytes count as letters.
TEST(CheckListEmpty, EmptyUnlessALetterOrDigitIsThere) {
    (void)setlocale(LC_ALL, "C");
    EXPECT_EQ(1, check_list_empty(nullptr));
    EXPECT_EQ(1, check_list_empty(""));
    EXPECT_EQ(1, check_list_empty(" \n\t\n"));
    EXPECT_EQ(1, check_list_empty("-+*/.,;:!?()[]{}\n"));
    EXPECT_EQ(1, check_list_empty("\xc3\xa9\n"));  // not alphanumeric in the C locale
    EXPECT_EQ(0, check_list_empty("m libfoo\n"));
    EXPECT_EQ(0, check_list_empty("   7\n"));
    EXPECT_EQ(0, check_list_empty("...x"));
}

TEST(PackageNames, TheNamesOfALineKindWithoutMarkersAndBlanks) {
    // A tab after the marker counts as a blank here, unlike in prepare_output_message. The last
    // two lines hold a marker without a name: asking for 'm' or 'o' skips them, but '\0' returns
    // the bare letters as names.
    const char* list = "m tar\nm  gzip  \no rsync\n\n  \no\tqemu-img\nplain name\no \nm";
    EXPECT_EQ((std::vector<std::string>{"tar", "gzip"}), package_names(list, 'm'));
    EXPECT_EQ((std::vector<std::string>{"rsync", "qemu-img"}), package_names(list, 'o'));
    // Every line: what pm.sh --install prints are the optional packages it left out.
    EXPECT_EQ(
        (std::vector<std::string>{"tar", "gzip", "rsync", "qemu-img", "plain name", "o", "m"}),
        package_names(list, '\0'));
    EXPECT_TRUE(package_names(nullptr, '\0').empty());
    EXPECT_TRUE(package_names(" \n\n", 'o').empty());
}

}  // namespace
