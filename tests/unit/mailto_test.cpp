#include <gtest/gtest.h>

#include "util/mailto.h"

namespace {

TEST(MailtoFields, OnlyTheFieldsOfAMailLinkAreHandedOn) {
    struct Case {
        const char* address;
        const char* handed;
    };
    const Case cases[] = {
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&body=x", "mailto:a@b.example?subject=Hi&body=x"},
        {"mailto:?to=a@b.example&cc=c@d.example&bcc=e@f.example&in-reply-to=%3Cid%40g.example%3E",
         "mailto:?to=a@b.example&cc=c@d.example&bcc=e@f.example&in-reply-to=%3Cid%40g.example%3E"},
        // Field names in any case and any percent-encoding, kept as written.
        {"mailto:a@b.example?SUBJECT=Hi&Body=x&%43c=c@d.example&%62%43%43=e@f.example",
         "mailto:a@b.example?SUBJECT=Hi&Body=x&%43c=c@d.example&%62%43%43=e@f.example"},
        {"mailto:a@b.example?In-Reply-To=%3Cx%3E", "mailto:a@b.example?In-Reply-To=%3Cx%3E"},
        // Fields that make a mail program read or attach a local file, and any other.
        {"mailto:a@b.example?subject=hi&insert=/etc/passwd&X-Attach=/z&body=b", "mailto:a@b.example?subject=hi&body=b"},
        {"mailto:a@b.example?attach=/etc/passwd", "mailto:a@b.example"},
        {"MAILTO:a@b.example?Attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa", "MAILTO:a@b.example"},
        {"mailto:?%61ttach=/x&to=a@b.example", "mailto:?to=a@b.example"},
        {"mailto:a@b.example?%49NSERT=/x&%78-attach=/y", "mailto:a@b.example"},
        {"mailto:a@b.example?from=x@y.example&reply-to=x@y.example&keywords=k", "mailto:a@b.example"},
        // A name that only starts or ends like a kept one is another field.
        {"mailto:a@b.example?tos=x&subject2=y&bodyx=z&to%00insert=/x", "mailto:a@b.example"},
        // What a value says is the value's business.
        {"mailto:a@b.example?subject=attach%3D/x%26insert%3D/y",
         "mailto:a@b.example?subject=attach%3D/x%26insert%3D/y"},
        {"mailto:a@b.example?&&attach&body&", "mailto:a@b.example"},
        // Some readers take the fragment into the last field.
        {"mailto:a@b.example?subject=x#&attach=/etc/passwd", "mailto:a@b.example?subject=x"},
        {"mailto:a@b.example#?attach=/x", "mailto:a@b.example"},
        // Not mail links.
        {"https://b.example/?attach=/x", "https://b.example/?attach=/x"},
        {"tel:+123?attach=/x", "tel:+123?attach=/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::mailto::mail_fields_only(c.address), c.handed) << c.address;
}

}  // namespace
