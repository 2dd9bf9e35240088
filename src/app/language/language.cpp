/*
 * Maps the platform's first preferred language to a LanguageKind, or English when none is
 * reported.
 */
#include "app/language/language.h"

#include "platform/desktop/locale.h"

namespace vanu {

LanguageKind preferred_language_kind() {
    auto first = platform::first_preferred_language();
    if (!first) return LanguageKind::English;
    return language_kind_of(*first);
}

}  // namespace vanu
