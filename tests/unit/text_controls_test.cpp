// Texts of pages and extensions made fit for native titles and labels: what goes, what stays, and
// ill-formed bytes that must not join into a character once something between them is removed.
#include "util/text_controls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vanu::text::remove_c0_controls;
using vanu::text::remove_controls_and_bidi_marks;

TEST(TextControls, LabelsLoseControlsAndBidiMarksAndKeepWhatReads) {
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"right-to-left override", "Docs\xE2\x80\xAEtxt.exe", "Docstxt.exe"},
        {"every embedding and override",
         "a\xE2\x80\xAA"
         "b\xE2\x80\xAB"
         "c\xE2\x80\xAC"
         "d\xE2\x80\xAD"
         "e",
         "abcde"},
        {"isolates", "\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "xyz"},
        {"marks", "\xE2\x80\x8Eleft\xE2\x80\x8F\xD8\x9C", "left"},
        {"bell, escape, tab, line feed", "ti\atle\x1B[31m\t\n", "title[31m"},
        {"delete and C1",
         "a\x7F"
         "b\xC2\x85"
         "c\xC2\x9B",
         "abc"},
        {"letters of any script stay", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D caf\xC3\xA9 \xF0\x9F\x99\x82",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D caf\xC3\xA9 \xF0\x9F\x99\x82"},
        // Removing the bell must not bring the override's bytes together.
        {"spliced override", "x\xE2\x80\x07\xAEy", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
        {"spliced across a control", "\xE2\x1B\x80\xAE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong encoding",
         "a\xC0\xAE"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"lone surrogate",
         "a\xED\xA0\x80"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(remove_controls_and_bidi_marks(c.in), c.out) << c.what;

    // Notification bodies keep their line breaks and nothing else.
    EXPECT_EQ(remove_controls_and_bidi_marks("one\r\ntwo\xE2\x80\xAE\a", true), "one\ntwo");
    EXPECT_EQ(remove_c0_controls("x\xE2\x80\x07\xAE", false), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
