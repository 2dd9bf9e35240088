// Runs the web-platform-tests URL parsing data through parse_url.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "util/url.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_hex4(const std::string& s, std::size_t i) {
    if (i + 4 > s.size()) return false;
    for (std::size_t k = i; k < i + 4; ++k) {
        if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
    }
    return true;
}

// The data holds lone surrogates in \u escapes, which a browser turns into U+FFFD when it hands the
// string to the URL parser; the JSON reader refuses them, so they are replaced here first.
std::string replace_lone_surrogates(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    auto unit_at = [&](std::size_t i) -> long {
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u' || !is_hex4(json, i + 2)) return -1;
        return std::stol(json.substr(i + 2, 4), nullptr, 16);
    };
    for (std::size_t i = 0; i < json.size();) {
        if (json[i] != '\\') {
            out.push_back(json[i++]);
            continue;
        }
        const long unit = unit_at(i);
        if (unit < 0) {  // some other escape: copy it whole
            out.append(json, i, 2);
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long next = unit_at(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(json, i, 12);
                i += 12;
                continue;
            }
            out += "\\uFFFD";
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
        } else {
            out.append(json, i, 6);
        }
        i += 6;
    }
    return out;
}

std::string describe(const nlohmann::json& test) {
    std::string text = "input " + test["input"].dump();
    if (!test["base"].is_null()) text += " base " + test["base"].dump();
    return text;
}

}  // namespace

TEST(UrlWebPlatformTests, ParsesTheUrlTestData) {
    const std::string path = VANU_TESTDATA_DIR "/urltestdata.json";
    const std::string raw = read_file(path);
    ASSERT_FALSE(raw.empty()) << "cannot read " << path;
    const auto data = nlohmann::json::parse(replace_lone_surrogates(raw));

    int total = 0;
    int passed = 0;
    for (const auto& test : data) {
        if (!test.is_object()) continue;  // comments
        ++total;
        const std::string input = test["input"].get<std::string>();
        std::optional<vanu::url::Url> base;
        bool base_failed = false;
        if (!test["base"].is_null()) {
            auto parsed_base = vanu::url::parse_url(test["base"].get<std::string>());
            if (parsed_base) {
                base = std::move(parsed_base).value();
            } else {
                base_failed = true;
            }
        }
        auto url = base_failed ? vanu::Result<vanu::url::Url>(vanu::fail("base failed"))
                               : vanu::url::parse_url(input, base ? &*base : nullptr);

        std::string problem;
        if (test.value("failure", false)) {
            if (url) problem = "parsed as " + url->href() + " but should fail";
        } else if (!url) {
            problem = "failed (" + url.error() + ") but should give " + test["href"].get<std::string>();
        } else {
            const std::pair<const char*, std::string> fields[] = {
                {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
                {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
                {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
                {"hash", url->hash()},         {"origin", url->origin()},
            };
            for (const auto& [name, actual] : fields) {
                if (!test.contains(name)) continue;  // origin is left out of some objects
                const std::string expected = test[name].get<std::string>();
                if (actual != expected) {
                    problem += std::string(problem.empty() ? "" : ", ") + name + " is \"" + actual + "\", expected \"" +
                               expected + "\"";
                }
            }
        }
        if (problem.empty()) {
            ++passed;
        } else {
            std::cout << "url test failed: " << describe(test) << ": " << problem << "\n";
        }
    }
    std::cout << "url tests: " << passed << " of " << total << " objects pass\n";
    EXPECT_EQ(total, 601);
    EXPECT_GE(passed * 100, total * 99) << passed << " of " << total;
}
