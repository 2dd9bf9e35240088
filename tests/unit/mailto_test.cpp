#include <gtest/gtest.h>

#include "util/mailto.h"

namespace {

TEST(MailtoAttachments, FieldsNamingFilesAreDroppedAndTheRestKept) {
    struct Case {
        const char* address;
        const char* handed;
    };
    const Case cases[] = {
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&body=x", "mailto:a@b.example?subject=Hi&body=x"},
        {"mailto:a@b.example?attach=/etc/passwd", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&ATTACH=/etc/passwd&body=x", "mailto:a@b.example?subject=Hi&body=x"},
        {"MAILTO:a@b.example?Attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa", "MAILTO:a@b.example"},
        {"mailto:?%61ttach=/x&to=a@b.example", "mailto:?to=a@b.example"},
        {"mailto:a@b.example?%41TTACHMENT=/x", "mailto:a@b.example"},
        {"mailto:a@b.example?attachments=/x&cc=c@d.example", "mailto:a@b.example?cc=c@d.example"},
        {"mailto:a@b.example?subject=attach%3D/x", "mailto:a@b.example?subject=attach%3D/x"},
        {"mailto:a@b.example?&&attach&", "mailto:a@b.example"},
        {"https://b.example/?attach=/x", "https://b.example/?attach=/x"},
        {"tel:+123?attach=/x", "tel:+123?attach=/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::mailto::without_attachments(c.address), c.handed) << c.address;
}

}  // namespace
