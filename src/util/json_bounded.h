// Reading JSON from anyone else (files on disk, pages, extensions) with its nesting bounded, so that
// the recursive copies, walks and writers that handle the value afterwards cannot run out of stack.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_document.h"
#include "util/result.h"

namespace vanu::json {

// The deepest nesting of arrays and objects in a JSON text, strings (and, with `comments`, "//" and
// "/* */" comments) skipped; a text that is not JSON gives the depth of its brackets all the same.
// Stops counting past `stop`.
std::size_t nesting_depth(std::string_view text, bool comments = false, std::size_t stop = max_depth + 1);

// Parses the text, refusing nesting deeper than max_depth ("nested deeper than 128 levels") and
// text that is not JSON ("not valid JSON"). `comments` allows the comments manifests may hold.
Result<nlohmann::json> parse_bounded(std::string_view text, bool comments = false);

// The same as a value for callers that only ask whether it worked: discarded on either failure.
nlohmann::json parse_bounded_or_discarded(std::string_view text, bool comments = false);

}  // namespace vanu::json
