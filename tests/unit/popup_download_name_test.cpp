// The name a file the web view downloads by itself is saved under, before it is made plain.
#include <gtest/gtest.h>

#include "app/download/webview_downloads.h"

namespace {

TEST(WebViewDownloadName, ProposalElseLastSegmentElseDownload) {
    struct Case {
        const char* suggested;
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"report.pdf", "https://a.example/files/other.pdf", "report.pdf"},
        {"", "https://a.example/files/report/", "report"},
        {"", "https://a.example/files/report//", "report"},
        {"", "https://a.example/a%20b.txt?x=1#y", "a%20b.txt"},
        {"", "https://a.example/", "download"},
        {"", "https://a.example", "download"},
        {"", "not a url", "download"},
        {"", "data:text/plain,hi", "download"},
    };
    for (const Case& c : cases) EXPECT_EQ(vanu::download::proposed_download_name(c.suggested, c.url), c.name) << c.url;
}

}  // namespace
