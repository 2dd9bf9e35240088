#include <gtest/gtest.h>

#include "vanu_config_documents.h"

TEST(EmbeddedDocuments, CapabilityDocumentIsCompiledIn) {
    EXPECT_EQ(vanu::documents::vanu_capability_json.size(), 1277u);
    EXPECT_NE(vanu::documents::vanu_json.find("\"windows\""), std::string_view::npos);
}
